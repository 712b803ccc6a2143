/*
 * Answers a count read of the armed counter with a stored result and hands the others to the next
 * definition in the search order.
 */
#include "ctread_fault.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "qdx5120.h"

namespace {

// Negative while nothing is armed.
int g_failCounter = -1;
int g_failResult = 0;

using CTReadFn = int (*)(CardHandle, uint32_t, uint32_t *);

CTReadFn libraryCTRead()
{
    static const CTReadFn fn = [] {
        // RTLD_NEXT searches only objects loaded after this one; a plain lookup could return the
        // wrapper below and recurse.
        auto f = reinterpret_cast<CTReadFn>(dlsym(RTLD_NEXT, "QDX5120_CTRead"));
        if (f == nullptr) {
            std::fprintf(stderr, "ctread_fault: QDX5120_CTRead not found in the card library\n");
            std::abort();
        }
        return f;
    }();
    return fn;
}

} // namespace

namespace ctfault {

FailAt::FailAt(int counter, int result)
{
    g_failCounter = counter;
    g_failResult = result;
}

FailAt::~FailAt() { g_failCounter = -1; }

} // namespace ctfault

extern "C" int QDX5120_CTRead(CardHandle h, uint32_t counter, uint32_t *value)
{
    if (g_failCounter >= 0 && counter == uint32_t(g_failCounter))
        return g_failResult;
    return libraryCTRead()(h, counter, value);
}
