#include "station/diagnostics.h"

#include <dlfcn.h>

#include <sstream>

namespace station {

std::vector<std::string> BridgeDiagnostics()
{
    using Diagnostics = size_t (*)(char *, size_t);
    // The card library loaded libCH365DLL into the global scope; failing
    // that, ask the loaded library itself.
    void *symbol = dlsym(RTLD_DEFAULT, "ch365hw_diagnostics");
    if (symbol == nullptr) {
        if (void *bridge = dlopen("libCH365DLL.so.1", RTLD_NOLOAD | RTLD_NOW)) {
            symbol = dlsym(bridge, "ch365hw_diagnostics");
            dlclose(bridge); // it stays loaded: the card library holds it
        }
    }
    std::vector<std::string> lines;
    if (symbol == nullptr)
        return lines;
    const auto diagnostics = reinterpret_cast<Diagnostics>(symbol);
    std::string text(diagnostics(nullptr, 0) + 1, '\0');
    text.resize(diagnostics(text.data(), text.size()));
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace station
