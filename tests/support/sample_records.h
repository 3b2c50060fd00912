#pragma once
// Large enciphered-reply material for the benchmarks of the line client and its ciphers.
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

namespace torvin {

// Instance records as the server lists them: "f1;f2;...\r\n", at least `bytes` of them, the
// same every run. `count` gets how many there are.
inline std::string MakeSampleRecords(std::size_t bytes, std::size_t& count) {
    std::mt19937 engine(2026);
    auto rng = [&] { return static_cast<unsigned>(engine()); };
    std::string out;
    out.reserve(bytes + 256);
    char line[256];
    count = 0;
    while (out.size() < bytes) {
        int n = std::snprintf(line, sizeof line,
                              "{%08X-%04X-%04X-%04X-%012llX};Store %04u;Walk-in cooler %u;"
                              "%u;%d.%u;12/%02u/2026 %02u:%02u:%02u AM;0;1\r\n",
                              rng(), rng() & 0xFFFF, rng() & 0xFFFF, rng() & 0xFFFF,
                              static_cast<unsigned long long>(rng()) << 16, rng() % 10000,
                              rng() % 20, rng() % 5, -static_cast<int>(rng() % 30), rng() % 10,
                              1 + rng() % 28, 1 + rng() % 12, rng() % 60, rng() % 60);
        out.append(line, static_cast<std::size_t>(n));
        ++count;
    }
    return out;
}

// Base64 text as the server sends a reply body: 76-character lines joined by CRLF.
inline std::string Base64Lines(std::string_view b64) {
    std::string body;
    body.reserve(b64.size() + b64.size() / 38);
    for (std::size_t i = 0; i < b64.size(); i += 76) {
        if (i > 0) body += "\r\n";
        body.append(b64.substr(i, 76));
    }
    return body;
}

}  // namespace torvin
