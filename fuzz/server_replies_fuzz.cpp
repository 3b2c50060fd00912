// The small server replies the client reads outside the tree, the events and the chart. The
// first byte picks the reader; the rest is the reply. Every reader must return, and what it
// keeps must hold what its contract promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/wire_fields.h"
#include "connection/commands/user_commands.h"
#include "connection/login.h"
#include "events/server_call.h"
#include "events/user_email_cache.h"
#include "tree/monitor_node.h"

namespace {

using namespace torvin;

void Check(bool ok) {
    if (!ok) std::abort();
}

// Answers the one "gusr" with the fuzzed reply.
class OneReplyServer : public IServerCall {
  public:
    explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {}
    bool Call(const std::string& command, std::string& reply) override {
        Check(command.starts_with("gusr ") && command.ends_with("\r\n"));
        reply = reply_;
        return reply_.starts_with("+OK");
    }

  private:
    std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
        case 0: {
            // "loginsettings", then the password checks under the policy it gives.
            const std::optional<LoginSettings> policy = ParseLoginSettings(reply);
            if (policy) {
                CheckNewPassword(*policy, "Secret12", "Secret12", "jane.doe@example.com");
                CheckNewPassword(*policy, "aaaaaaaaaa", "aaaaaaaaab", "aaa");
                CheckNewPassword(*policy, "", "", "");
            }
            break;
        }
        case 1:
            for (const AppEntry& app : ParseApps(reply)) Check(!app.value.empty());
            break;
        case 2:
            if (const auto r = ChallengeResponse(reply, "pässword")) Check(r->size() == 24);
            break;
        case 3:
            if (const auto code = ParseLoginResultCode(reply)) PasswordExpiredMessage(*code);
            PasswordChangeRefusedAsRecent(reply);
            break;
        case 4: {
            std::vector<std::pair<std::string, std::string>> pairs;
            const std::int32_t n = ParseSiteMapInfo(reply, pairs);
            Check(n == -1 || n == static_cast<std::int32_t>(pairs.size()));
            if (n >= 0)
                for (const auto& [site, second] : pairs)
                    Check(IsIdentifierField(site) && IsIdentifierField(second));
            break;
        }
        case 5: {
            std::vector<std::pair<std::int32_t, std::string>> labels;
            ParseMetricLabelReply(reply, labels);
            break;
        }
        case 6: {
            // The instance keeps its labels when the reply is refused, and shows them after.
            CInstanceNode instance;
            instance.metricLabels = {{1, "On"}};
            instance.dataType = MetricDataType::State;
            instance.currentValue = "1";
            if (!instance.ParseMetricLabels(reply)) Check(instance.GetValueText() == "On");
            instance.GetValueText();
            instance.GetMetricLabel(0);
            break;
        }
        default: {
            OneReplyServer server(reply);
            UserEmailCache cache;
            std::string email;
            const bool found =
                GetUserEmail(server, "{00000000-0000-0000-0000-00000000000A}", email, cache);
            Check(found || email == "unknown");
            break;
        }
    }
    return 0;
}
