// Text that comes from files and settings rather than the line protocol: config.spid, the
// update file, the web side's base address and the wire code page. The first byte picks the
// reader; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/config_spid.h"
#include "app/update_checker.h"
#include "common/codepage.h"
#include "hvlib/web/hv_service.h"

namespace {

using namespace torvin;

void Check(bool ok) {
    if (!ok) std::abort();
}

class CountingSink : public IMessageSink {
  public:
    void ShowMessage(const std::string& text, MessageIcon) override {
        Check(!text.empty());
        ++shown;
    }
    int shown = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            ConfigRecord record;
            CountingSink sink;
            const bool ok = ParseConfigSpid(text, record, true, &sink);
            Check(ok || sink.shown == 1);
            break;
        }
        case 1: {
            std::string error;
            const auto offer = ParseUpdateFile(text, &error);
            Check(offer.has_value() != !error.empty());
            if (offer) {
                Check(CompareVersions(offer->version, offer->version) == 0);
                CompareVersions(offer->version, "2.10.3");
            }
            break;
        }
        case 2: {
            std::string error;
            const auto endpoint = HvWeb::HvParseServiceBaseUrl(text, &error);
            Check(endpoint.has_value() != !error.empty());
            if (endpoint) {
                // The host goes into request lines: never empty, no blank or control character.
                Check(!endpoint->host.empty() && endpoint->port > 0 && endpoint->port <= 65535);
                for (unsigned char c : endpoint->host) Check(c > ' ' && c != 0x7f);
            }
            break;
        }
        default: {
            // Every byte becomes a character: the code page defines or replaces each one.
            const std::string utf8 = FromWire(text);
            Check(utf8.size() >= text.size());
            ToWire(utf8);
            break;
        }
    }
    return 0;
}
