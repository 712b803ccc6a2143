#!/usr/bin/python3
"""Waits until a top-level window with the given title is shown on $DISPLAY,
then asks it to close, as a window manager's close button does
(WM_DELETE_WINDOW).  Exits 1 when no such window appears in time."""
import sys
import time

from Xlib import X, display, protocol


def main() -> int:
    title, timeout = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    d = display.Display()
    root = d.screen().root
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")

    def find():
        for w in root.query_tree().children:
            prop = w.get_full_property(net_wm_name, utf8)
            if prop is not None and prop.value.decode("utf-8", "replace") == title \
                    and w.get_attributes().map_state == X.IsViewable:
                return w
        return None

    deadline = time.monotonic() + timeout
    window = find()
    while window is None:
        if time.monotonic() > deadline:
            print(f"no window {title!r} within {timeout:.0f} s", file=sys.stderr)
            return 1
        time.sleep(0.2)
        window = find()
    time.sleep(1.0)  # the program finishes its start-up
    event = protocol.event.ClientMessage(
        window=window, client_type=wm_protocols,
        data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
