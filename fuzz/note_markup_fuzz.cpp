// The note markup readers under arbitrary text: compliance notes, recommended corrective
// actions and sticky notes. The first byte picks the reader; the rest is the markup. Texts the
// encoders accept must also read back as they were written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "events/note_markup.h"

namespace {

using namespace torvin;

void Check(bool ok) {
    if (!ok) std::abort();
}

bool PrintableAscii(const std::string& s) {
    for (char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: {
            std::string journal;
            std::vector<CompletedAction> actions;
            const int r = ReadComplianceNote(text, journal, actions);
            Check(r == 0 || (r == -2 && journal.empty() && actions.empty()));
            break;
        }
        case 1: {
            std::string recommendation;
            std::vector<CompletedAction> actions;
            Parse_CorrectiveActions(text, recommendation, actions);
            for (const CompletedAction& a : actions) ParseActionEffects(a.function);
            break;
        }
        case 2:
            DecodeStickyNote(text);
            break;
        case 3: {
            // A sticky note the dialog accepts reads back unchanged.
            if (!PrintableAscii(text) || text.find("%3B") != std::string::npos) break;
            const auto markup = EncodeStickyNote(text);
            if (!markup) break;
            Check(DecodeStickyNote(*markup) == text);
            break;
        }
        default: {
            // An action's label and values read back unchanged from the note that carries them.
            if (!PrintableAscii(text)) break;
            const std::size_t cut = text.size() / 2;
            ActionValues v{text.substr(0, cut), text.substr(cut), ""};
            ComplianceNoteBuilder b(1, "");
            b.AddMeasuredAction(3, text, v);
            std::string journal;
            std::vector<CompletedAction> actions;
            Check(ReadComplianceNote(b.Finish(), journal, actions) == 0);
            Check(actions.size() == 1 && actions[0].id == 3);
            std::size_t found = 0;
            for (const auto& [name, value] : actions[0].attributes)
                if ((name == "temp" && value == v.temp) ||
                    (name == "accepted" && value == v.accepted))
                    ++found;
            Check(found == (v.temp.empty() ? 0u : 1u) + (v.accepted.empty() ? 0u : 1u));
            break;
        }
    }
    return 0;
}
