// Another process that holds a card, for the tests of every area that
// meet a card in use.
#ifndef QDX_TEST_SUPPORT_CARD_HOLDER_H
#define QDX_TEST_SUPPORT_CARD_HOLDER_H

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "qdx5120.h"

namespace testsupport {

// Another process (a child of this one) that opens a card through the card
// library, as the simulator this process loaded has it, and holds it until
// the holder ends.
class CardHolder {
public:
    explicit CardHolder(uint32_t index)
    {
        if (::pipe(m_held) != 0 || ::pipe(m_done) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            char c = QDX5120_OpenDevice(index) != nullptr ? 'y' : 'n';
            (void)!::write(m_held[1], &c, 1);
            (void)!::read(m_done[0], &c, 1);
            ::_exit(0);
        }
        char answer = 0;
        m_holds = m_pid > 0 && ::read(m_held[0], &answer, 1) == 1 && answer == 'y';
    }
    ~CardHolder()
    {
        if (m_pid > 0) {
            (void)!::write(m_done[1], "x", 1);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        for (int fd : {m_held[0], m_held[1], m_done[0], m_done[1]})
            if (fd >= 0)
                ::close(fd);
    }
    CardHolder(const CardHolder &) = delete;
    CardHolder &operator=(const CardHolder &) = delete;

    // Whether the child opened the card and holds it now.
    bool holds() const { return m_holds; }
    pid_t pid() const { return m_pid; }

private:
    int m_held[2] = {-1, -1};
    int m_done[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_holds = false;
};

} // namespace testsupport

#endif
