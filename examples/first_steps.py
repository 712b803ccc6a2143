import time
import qdx5120

for info in qdx5120.cards():
    print(info.index, f"{info.device_id:08X}", "QDX5120" if info.is_qdx5120 else "another model")
with qdx5120.open(0) as card:
    card.outputs = 0x0000FFFF  # on the loopback fixture the inputs read the complement
    print("serial number", card.serial, "name", card.name, f"inputs {card.inputs:08X}")
    card.counters.setup({0: qdx5120.CounterSetting(terminal=999)})  # 0..999 on the 1 kHz clock
    time.sleep(0.25)
    print("counter 0:", card.counters.read(0))
