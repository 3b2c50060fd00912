/*
 * Builds and reads the markup stored with compliance notes, sticky notes and recommended
 * corrective actions, and turns what is read into the journal texts. Writing goes through
 * ComplianceNoteBuilder: the first piece added opens a NOTE element, later pieces append MSG and
 * ACTION children in call order, and Finish closes it. Reading first repairs the stored text:
 * QuoteAttributeValues quotes bare attribute values, WrapMessagesInCdata (notes only) shields MSG
 * bodies, and "<BR>" becomes "\r\n". ParseMarkup then hands the text to libxml2 with document
 * types refused. The journal helpers join the pieces read into the plain texts of the journal
 * windows.
 */
#include "events/note_markup.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>

#include <memory>
#include <mutex>

#include "common/severity_names.h"
#include "common/trace.h"
#include "common/xml_init.h"

namespace torvin {

namespace {

// ---- text helpers ----

// Linear in the text, however many matches it holds.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    // With no match the string is left untouched and nothing is copied. Otherwise the result is
    // built in a second string, and the search resumes after each replaced match, so a `to` that
    // contains `from` is never rescanned. Example: "a;b;c" with ";" to "," gives "a,b,c".
    std::size_t pos = s.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t last = 0;
    for (; pos != std::string::npos; pos = s.find(from, last)) {
        out.append(s, last, pos - last);
        out += to;
        last = pos + from.size();
    }
    out.append(s, last);
    s = std::move(out);
}

// Line breaks as a text box gives them ("\r\n", or "\n" alone) to `to`.
std::string LineBreaksTo(std::string_view text, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\r\n" counts as one break, so `i` skips the "\n"; a lone "\r" is copied as it is.
        // Example: "a\r\nb\nc" to "<BR>" gives "a<BR>b<BR>c".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += to;
            ++i;
        } else if (text[i] == '\n') {
            out += to;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Markup escaping. In attribute values also "=" and '"': the reader's quoting step looks at
// literal "=" inside tags.
std::string EscapeMarkup(std::string_view s, bool attribute) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                // In element text, '"' and "=" stay literal, because QuoteAttributeValues acts on
                // them only while inside a tag.
                out += attribute ? "&quot;" : "\"";
                break;
            case '=':
                out += attribute ? "&#61;" : "=";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Text that the note reader takes back unchanged, whatever it holds.
std::string EscapeElementText(std::string_view s) {
    return EscapeMarkup(s, false);
}

std::string EscapeAttributeValue(std::string_view s) {
    return EscapeMarkup(s, true);
}

// The trailing blank lets the next attribute or the closing ">" follow directly. Example:
// Attribute("temp", "5") gives `temp="5" `.
std::string Attribute(std::string_view name, std::string_view value) {
    std::string s(name);
    s += "=\"";
    s += EscapeAttributeValue(value);
    s += "\" ";
    return s;
}

// ---- libxml2 ----

void InitLibxml() {
    torvin::InitXmlLibrary();
}

// A DOCTYPE ends the parse before any declaration in it is read.
void StopAtDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// Parses UTF-8 markup without network access, external entities or a document type; null
// when it is not well formed or too large.
DocPtr ParseMarkup(std::string_view text) {
    InitLibxml();
    // The size limit also keeps the length within the int that xmlCtxtReadMemory takes; empty text
    // is refused as well.
    if (text.empty() || text.size() > kMaxMarkupBytes) return nullptr;
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) return nullptr;
    // The hook is installed on this context's SAX handler before the read, so a DOCTYPE is seen
    // during this parse.
    ctxt->sax->internalSubset = StopAtDoctype;
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
#if LIBXML_VERSION >= 21300
    // The XML_PARSE_NO_XXE flag exists only from libxml2 2.13 on, hence the version check.
    options |= XML_PARSE_NO_XXE;
#endif
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()),
                                 "noname.xml", "UTF-8", options));
    // A document can come back even when the parse stopped or found errors, so the well-formed
    // flag is checked too. A subset that is still present means a DOCTYPE was read, and the
    // document is refused.
    if (!doc || !ctxt->wellFormed || doc->intSubset != nullptr || doc->extSubset != nullptr)
        return nullptr;
    return doc;
}

std::string_view Name(const xmlNode* n) {
    return reinterpret_cast<const char*>(n->name);
}

bool IsElement(const xmlNode* n, std::string_view name) {
    return n != nullptr && n->type == XML_ELEMENT_NODE && Name(n) == name;
}

const xmlNode* FirstElement(const xmlNode* n) {
    for (; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

const xmlNode* NextElement(const xmlNode* n) {
    return n == nullptr ? nullptr : FirstElement(n->next);
}

// xmlNodeGetContent joins the text of all descendants, so an element's whole text comes back as
// one string.
std::string Content(const xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    if (c == nullptr) return {};
    std::string s(reinterpret_cast<const char*>(c));
    xmlFree(c);
    return s;
}

std::string AttributeValue(const xmlAttr* a) {
    // With inLine set to 1, entity references are resolved, so "&#61;" written by
    // EscapeAttributeValue comes back as "=".
    xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
    if (v == nullptr) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

std::string Prop(const xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// Takes an optional sign and then one or more digits, nothing else. The magnitude is checked after
// each digit, so the long long cannot overflow, and values beyond INT32_MAX are refused whatever
// the sign. Examples: "+12" gives 12; "-", "" and "1a" give nullopt.
std::optional<std::int32_t> Decimal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -v : v);
}

// MSG contents in CDATA sections, so they may hold any character ("]]>" split across two).
std::string WrapMessagesInCdata(std::string_view markup) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = markup.find("<MSG>", pos);
        if (open == std::string_view::npos) break;
        // 5 is the length of "<MSG>".
        const std::size_t body = open + 5;
        const std::size_t close = markup.find("</MSG>", body);
        out.append(markup.substr(pos, body - pos));
        out += "<![CDATA[";
        // Without a closing "</MSG>", the rest of the text is appended unchanged after the CDATA
        // start.
        if (close == std::string_view::npos) {
            pos = body;
            break;
        }
        std::string content(markup.substr(body, close - body));
        // Example: "a]]>b" becomes "a]]]]><![CDATA[>b", which the parser reads back as "a]]>b".
        ReplaceAll(content, "]]>", "]]]]><![CDATA[>");
        out += content;
        out += "]]></MSG>";
        // 6 is the length of "</MSG>".
        pos = close + 6;
    }
    out.append(markup.substr(pos));
    return out;
}

}  // namespace

// ---- building ----

std::string EscapeNoteText(std::string_view text) {
    // Quotes are doubled first, then ";" becomes ",", then breaks become "<BR>". Example:
    // "it's;ok\r\n" gives "it''s,ok<BR>".
    std::string s(text);
    ReplaceAll(s, "'", "''");
    ReplaceAll(s, ";", ",");
    return LineBreaksTo(s, "<BR>");
}

ComplianceNoteBuilder::ComplianceNoteBuilder(std::int32_t severity, std::string_view freeText)
    : severity_(severity) {
    // Without free text, note_ stays empty until an Add call opens it; if no piece is added,
    // Finish posts nothing.
    if (!freeText.empty()) {
        Open("severity");
        note_ += "<MSG>" + EscapeNoteText(freeText) + "</MSG>";
    }
}

void ComplianceNoteBuilder::Open(const char* attribute) {
    // Only the first call writes the opening tag, so the attribute name and severity are fixed by
    // the first piece added. AddOutOfServiceChange as the first piece gives `<NOTE
    // priority="...">`; any other piece gives "severity".
    if (!note_.empty()) return;
    note_ = std::string("<NOTE ") + attribute + "=\"" + std::to_string(severity_) + "\">";
}

void ComplianceNoteBuilder::AddOutOfServiceChange(bool takenOutOfService) {
    Open("priority");
    note_ += takenOutOfService ? "<MSG>The device has been taken out of service.</MSG>"
                               : "<MSG>The device has been brought back into service.</MSG>";
}

void ComplianceNoteBuilder::AddCheckedAction(std::int32_t index, std::string_view label) {
    Open("severity");
    note_ += "<ACTION id=\"" + std::to_string(index) + "\">Completed Action - " +
             EscapeElementText(label) + "</ACTION>";
}

void ComplianceNoteBuilder::AddMeasuredAction(std::int32_t index, std::string_view label,
                                              const ActionValues& v) {
    Open("severity");
    // The id goes through Attribute and is quoted. The text is built from the raw label and
    // escaped once as a whole. Example: index 2, label "Milk", temp "4", accepted "10" gives
    // `<ACTION id="2" temp="4" accepted="10" >Completed Action - Milk.  temperature = 4 cases
    // accepted = 10</ACTION>`.
    note_ += "<ACTION " + Attribute("id", std::to_string(index));
    if (!v.temp.empty()) note_ += Attribute("temp", v.temp);
    if (!v.accepted.empty()) note_ += Attribute("accepted", v.accepted);
    if (!v.rejected.empty()) note_ += Attribute("rejected", v.rejected);
    std::string text = "Completed Action - " + std::string(label) + ". ";
    if (!v.temp.empty()) text += " temperature = " + v.temp;
    if (!v.accepted.empty()) text += " cases accepted = " + v.accepted;
    if (!v.rejected.empty()) text += " cases rejected = " + v.rejected;
    note_ += ">" + EscapeElementText(text) + "</ACTION>";
}

void ComplianceNoteBuilder::AddResolution(std::int32_t code) {
    static const char* const kValue[] = {"accepted", "pending", "rejected"};
    static const char* const kMessage[] = {"Shipment was accepted.",
                                           "Shipment is still pending resolution.",
                                           "Shipment was rejected."};
    if (code < 1 || code > 3) return;
    Open("severity");
    // The id and resolution values are written unquoted; QuoteAttributeValues quotes them when the
    // note is read. Example: code 2 gives resolution=pending.
    note_ += std::string("<ACTION id=1 resolution=") + kValue[code - 1] +
             " >Completed Action - Resolution selected.. " + kMessage[code - 1] + "</ACTION>";
}

void ComplianceNoteBuilder::AddManualTemperature(std::int32_t number, std::string_view value) {
    if (number < 1 || number > 3) return;
    const std::string name = "temp" + std::to_string(number);
    Open("severity");
    // Example: number 2 with value "38" gives `<ACTION id=0 temp2="38" >`; an empty value gives no
    // attribute, only the removal text.
    note_ += "<ACTION id=0 ";
    std::string text;
    if (!value.empty()) {
        note_ += Attribute(name, value);
        text = "Completed Action - Manual temperature reading added. " + name + "=" +
               std::string(value) + " ";
    } else {
        text = "Manual temperature reading removed. " + name;
    }
    note_ += ">" + EscapeElementText(text) + "</ACTION>";
}

std::string ComplianceNoteBuilder::Finish() {
    // note_ is not cleared, so a second call returns the same note again.
    if (note_.empty()) {
        Trace("Empty note, not posting anything");
        return {};
    }
    std::string note = note_ + "</NOTE>";
    TraceF("Posting Note: %s", note.c_str());
    return note;
}

ActionEffects ParseActionEffects(std::string_view function) {
    ActionEffects e;
    std::size_t pos = 0;
    // Reads at most 11 comma-separated items, with blanks trimmed. Unknown items are ignored, and
    // a later valid priority overrides an earlier one. Once the last item is read, pos is size + 1
    // and the loop stops. Example: "closeevent, priority=2" gives closeEvent true and priority 2;
    // "priority=7" gives nothing.
    for (int item = 0; item < 11 && pos <= function.size(); ++item) {
        std::size_t comma = function.find(',', pos);
        if (comma == std::string_view::npos) comma = function.size();
        std::string_view s = function.substr(pos, comma - pos);
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        if (s == "closeevent") {
            e.closeEvent = true;
        } else if (s.substr(0, 9) == "priority=") {
            if (auto p = Decimal(s.substr(9)); p && *p >= 1 && *p <= 4) e.priority = *p;
        }
        pos = comma + 1;
    }
    return e;
}

// ---- sticky notes ----

std::optional<std::string> EncodeStickyNote(std::string_view text) {
    // These characters would go into the SN markup unescaped, so the text is refused rather than
    // changed.
    if (text.find_first_of("<>&") != std::string_view::npos) return std::nullopt;
    std::string s(text);
    // ";" is stored as "%3B", and DecodeStickyNote turns it back.
    ReplaceAll(s, ";", "%3B");
    return "<SN><MSG>" + LineBreaksTo(s, "<BR>") + "</MSG></SN>";
}

std::string DecodeStickyNote(std::string_view markup) {
    if (markup.size() > kMaxMarkupBytes) return {};
    std::string s(markup);
    // Breaks become real line ends before parsing. The parser hands them back as "\n", which
    // LineBreaksTo then turns into "\r\n" again.
    ReplaceAll(s, "<BR>", "\r\n");
    DocPtr doc = ParseMarkup(s);
    if (!doc) return {};
    std::string result;
    for (const xmlNode* top = FirstElement(doc->children); top; top = NextElement(top)) {
        if (!IsElement(top, "SN")) continue;
        const xmlNode* msg = FirstElement(top->children);
        // Only an SN whose first child element is MSG yields text.
        if (!IsElement(msg, "MSG")) continue;
        std::string text = Content(msg);
        ReplaceAll(text, "%3B", ";");
        result += LineBreaksTo(text, "\r\n");
    }
    return result;
}

// ---- reading notes ----

std::string QuoteAttributeValues(std::string_view m) {
    std::string out;
    out.reserve(m.size() + 16);
    bool inTag = false;
    // Tracks whether the scan is inside a tag. Outside tags, and inside MSG bodies, text is copied
    // unchanged. Example: `<ACTION id=1 resolution=accepted >` becomes `<ACTION id="1"
    // resolution="accepted" >`.
    for (std::size_t i = 0; i < m.size(); ++i) {
        const char c = m[i];
        if (!inTag && m.substr(i, 5) == "<MSG>") {
            // Message text is taken as it stands, whatever it holds.
            std::size_t close = m.find("</MSG>", i + 5);
            if (close == std::string_view::npos) close = m.size();
            out.append(m.substr(i, close - i));
            // The loop's increment then lands on the "<" of "</MSG>", which is handled as an
            // ordinary tag.
            i = close - 1;
            continue;
        }
        if (inTag && c == '"') {
            // A quoted value is copied as it stands, "=" and all.
            std::size_t close = m.find('"', i + 1);
            // An unclosed quote copies the rest of the text.
            if (close == std::string_view::npos) close = m.size() - 1;
            out.append(m.substr(i, close - i + 1));
            i = close;
            continue;
        }
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (inTag && c == '=' && (i + 1 >= m.size() || m[i + 1] != '"')) {
            std::size_t end = m.find_first_of(" >", i + 1);
            if (end == std::string_view::npos) end = m.size();
            out += "=\"";
            out.append(m.substr(i + 1, end - i - 1));
            out += '"';
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

int ReadComplianceNote(std::string_view markup, std::string& journal,
                       std::vector<CompletedAction>& actions) {
    if (markup.size() > kMaxMarkupBytes) return 0;
    // Quoting runs first because it skips MSG bodies; the CDATA wrapping then makes those bodies
    // safe to parse. "<BR>" is replaced afterwards, inside the CDATA as well.
    std::string s = WrapMessagesInCdata(QuoteAttributeValues(markup));
    ReplaceAll(s, "<BR>", "\r\n");
    DocPtr doc = ParseMarkup(s);
    if (!doc) return 0;
    for (const xmlNode* note = FirstElement(doc->children); note; note = NextElement(note)) {
        // A parsed document has a single top-level element, so this returns before anything is
        // appended for the note.
        if (!IsElement(note, "NOTE")) return -2;
        const xmlNode* child = FirstElement(note->children);
        if (IsElement(child, "MSG")) {
            // The parser hands line ends back as "\n"; the journal keeps "\r\n".
            const std::string text = LineBreaksTo(Content(child), "\r\n");
            // Example: an MSG text "Hi" adds "\r\nHi" to the journal; an empty MSG adds nothing.
            if (!text.empty()) journal += "\r\n" + text;
        }
        // Further MSG elements (an out-of-service message after the comment) are not shown,
        // but the actions after them are still read.
        while (IsElement(child, "MSG")) child = NextElement(child);
        if (!IsElement(child, "ACTION")) continue;
        // From the first ACTION on, each following sibling element becomes one CompletedAction.
        // Example: a label "Completed Action - X" adds "\r\n* Completed Action - X".
        for (const xmlNode* a = child; a; a = NextElement(a)) {
            CompletedAction action;
            action.label = Content(a);
            // An empty label is kept as " ", and its journal line is then "\r\n" with nothing
            // after it.
            if (action.label.empty()) action.label = " ";
            action.completed = true;
            for (const xmlAttr* at = a->properties; at; at = at->next) {
                std::string name = reinterpret_cast<const char*>(at->name);
                std::string value = AttributeValue(at);
                // id is set only when the value is decimal, else it stays -1. Every attribute, id
                // included, is kept in document order.
                if (name == "id")
                    if (auto id = Decimal(value)) action.id = *id;
                action.attributes.emplace_back(std::move(name), std::move(value));
            }
            journal += "\r\n";
            if (action.label != " ") journal += "* " + action.label;
            actions.push_back(std::move(action));
        }
    }
    return 0;
}

bool Parse_CorrectiveActions(std::string_view markup, std::string& recommendation,
                             std::vector<CompletedAction>& actions) {
    TraceF("Parse_CorrectiveActions(%.*s)", static_cast<int>(markup.size()), markup.data());
    if (markup.empty()) {
        Trace("Parse_CorrectiveActions complete");
        return true;
    }
    if (markup.size() > kMaxMarkupBytes) {
        Trace("Parse_CorrectiveActions failed (-1)");
        return false;
    }
    // Unlike ReadComplianceNote, MSG bodies are not wrapped in CDATA here, so their text must
    // parse as markup.
    std::string s = QuoteAttributeValues(markup);
    ReplaceAll(s, "<BR>", "\r\n");
    DocPtr doc = ParseMarkup(s);
    // The root can be any element; only its children are checked.
    const xmlNode* root = doc ? FirstElement(doc->children) : nullptr;
    if (root == nullptr) {
        Trace("Parse_CorrectiveActions failed (-1)");
        return false;
    }
    int index = 0;
    // index counts child elements and names the position of the first unexpected one in the trace.
    for (const xmlNode* c = FirstElement(root->children); c; c = NextElement(c), ++index) {
        if (IsElement(c, "MSG")) {
            const std::string text = Content(c);
            if (!text.empty()) {
                TraceF("mgs = %s", text.c_str());
                recommendation += text;
            }
        } else if (IsElement(c, "ACTION")) {
            // An ACTION whose first child is not a text node is skipped. Otherwise the label is
            // that first text node alone.
            if (c->children == nullptr || c->children->type != XML_TEXT_NODE) continue;
            CompletedAction action;
            action.label = Content(c->children);
            action.function = Prop(c, "function");
            TraceF("ca = %s", action.label.c_str());
            actions.push_back(std::move(action));
        } else {
            TraceF("Parse_CorrectiveActions failed (%d)", index);
            return false;
        }
    }
    Trace("Parse_CorrectiveActions complete");
    return true;
}

// ---- journal texts ----

const std::string& JournalSeparator() {
    // The static is built once, on first use; the text is "\r\n", 83 dashes, then "\r\n\r\n".
    static const std::string s = "\r\n" + std::string(83, '-') + "\r\n\r\n";
    return s;
}

std::string JournalEntry(std::string_view timeText, std::string_view author,
                         std::string_view noteJournal) {
    std::string s(timeText);
    // Shorter times are padded to 26 characters, and longer ones are kept whole. Example: "10:00"
    // gets 21 blanks.
    if (s.size() < kJournalTimeWidth) s.append(kJournalTimeWidth - s.size(), ' ');
    s += author;
    s += "\r\n";
    s += noteJournal;
    s += JournalSeparator();
    return s;
}

std::string SeverityText(std::int32_t priority) {
    return SeverityLevelName(priority);
}

std::string InstanceLabel(std::string_view label1, std::string_view instanceName,
                          std::string_view label2) {
    std::string s(label1);
    s += " | ";
    s += instanceName;
    s += " | ";
    s += label2;
    return s;
}

std::string EndTimeShown(std::string_view endTimeText) {
    return endTimeText.empty() ? std::string("Not yet ended.") : std::string(endTimeText);
}

namespace {

std::string JournalBody(std::string journal) {
    // Only doubled breaks are collapsed. Example: the separator "\r\n---\r\n\r\n" becomes
    // "\r\n---\n".
    ReplaceAll(journal, "\r\n\r\n", "\n");
    return journal;
}

std::size_t Utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string EventJournalText(const EventJournalFields& f) {
    // The sections always come in this order with "\n" line ends; only the journal body is passed
    // through JournalBody.
    std::string s = "Compliance Journal for Event ID=" + std::to_string(f.eventId) + "\n\n";
    s += "Instance:\t" + f.instanceLabel;
    s += "\nSeverity:\t" + f.severity;
    s += "\nStart Time:\t" + f.startTime;
    s += "\nEnd Time:\t" + f.endTime;
    s += "\n\nRECOMMENDED CORRECTIVE ACTIONS\n\n" + f.recommendation;
    s += "\n\nACTIONS ALREADY TAKEN\n\n" + f.actionsTaken;
    s += "\n\nEVENT JOURNAL\n\n" + JournalBody(f.journal);
    return s;
}

std::string ResolutionText(std::int32_t resolution) {
    switch (resolution) {
        case 1:
            return "Accepted";
        case 2:
            return "Pending";
        case 3:
            return "Rejected";
        default:
            return {};
    }
}

std::string SupplierJournalText(const SupplierJournalFields& f) {
    std::string s;
    // Only the first shipment feeds the heading. With no shipment, the event heading is used
    // instead.
    if (!f.shipments.empty()) {
        const ShipmentRecord& r = f.shipments.front();
        const std::string title = "Compliance Journal for Shipment PO # " + r.poNumber;
        // 37 is the length of "Compliance Journal for Shipment PO # ", so the underline is as long
        // as the title in characters.
        const std::string underline(37 + Utf8Length(r.poNumber), '=');
        s = title + "\n" + underline + "\nSupplier:\t" + r.supplier1 + " - " + r.supplier2 +
            "\nDistributor:\t" + r.distributor1 + " - " + r.distributor2 + "\nCustomer:\t" +
            r.customer + "\n";
    } else {
        s = "Compliance Journal for Event ID=" + std::to_string(f.event.eventId) + "\n\n";
    }
    s += "Instance:\t" + f.event.instanceLabel;
    s += "\nSeverity:\t" + f.event.severity;
    // A resolution outside 1 to 3 leaves the field empty after the tab.
    s += "\nResolution:\t" + ResolutionText(f.resolution);
    s += "\nStart Time:\t" + f.event.startTime;
    s += "\nEnd Time:\t" + f.event.endTime;
    s += "\nManual Temp 1:\t" + f.temp[0];
    s += "\nManual Temp 2:\t" + f.temp[1];
    s += "\nManual Temp 3:\t" + f.temp[2];
    s += "\n \nEvent Journal\n \n" + JournalBody(f.event.journal);
    return s;
}

}  // namespace torvin
