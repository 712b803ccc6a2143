// A failing QDX5120_CTRead on demand.  The card library reports a failed
// count read only for a bad handle (so always at counter 0); to see the
// window stop part-way through a read-back, this test program puts its own
// QDX5120_CTRead in front of the library's and lets it fail at one counter.
#ifndef COUNTER_CTREAD_FAULT_H
#define COUNTER_CTREAD_FAULT_H

namespace ctfault {

// QDX5120_CTRead of counter `counter` returns `result` (without reading)
// while the object lives; every other call goes to the library.
class FailAt {
public:
    FailAt(int counter, int result);
    ~FailAt();
    FailAt(const FailAt &) = delete;
    FailAt &operator=(const FailAt &) = delete;
};

} // namespace ctfault

#endif
