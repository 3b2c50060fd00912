// The open-event records of the group load: time conversion, field checks and framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/event_record.h"

namespace torvin {
namespace {

const std::string kGuid = "{11111111-2222-3333-4444-555555555555}";

// Each pair maps a date text to the compact year-month-day-hour-minute-second string it must
// convert to, or to nullptr when conversion must fail. For example, 12 AM becomes hour 00 and 12
// PM stays 12, a lowercase "pm" is accepted, and a date alone means midnight. Month 13, year 2051,
// a time missing its seconds or its AM/PM, hour 13 with PM and overlong numbers are all rejected.
TEST(EventTime, Conversion) {
    const std::pair<const char*, const char*> cases[] = {
        {"12/31/2020 12:30:00 AM", "20201231003000"},
        {"12/31/2020 12:30:00 PM", "20201231123000"},
        {"1/2/2021 1:05:09 pm", "20210102130509"},
        {"1/2/2021", "20210102000000"},
        {"2/31/2021 11:00:00 AM", "20210231110000"},  // the day is not checked against the month
        {"13/2/2021 1:00:00 AM", nullptr},
        {"1/2/2051 1:00:00 AM", nullptr},
        {"1/2/2021 10:00", nullptr},
        {"1/2/2021 10:00:00", nullptr},
        {"", nullptr},
        {"1/2", nullptr},
        {"1/2/2021 24:00:00 AM", nullptr},
        {"1/2/2021 23:60:00 XM", nullptr},
        {"99999999999/2/2021", nullptr},
        {"1/2/2021 13:00:00 PM", nullptr},
        {"1/2/2021 99999999999:00:00 PM", nullptr},
    };
    for (auto [text, expected] : cases) {
        const auto r = ConvertEventTime(text);
        // value_or puts a readable placeholder into the failure message instead of throwing when a
        // conversion that should succeed returns nothing.
        if (expected)
            EXPECT_EQ(r.value_or("(failed)"), expected) << text;
        else
            EXPECT_FALSE(r.has_value()) << text;
    }
}

TEST(EventRecords, Fields) {
    // The field layout is 0 id, 2 group, 3 device, 4 text4, 5 instance, 6 type, 7 start, 8 end, 9
    // priority, 10 actions, 11 and 12 labels and 13 text13, and field 1 is not read. The second
    // record stops after an empty end field, with an empty group and a date-only start.
    const std::string reply =
        "+OK 2 Records\r\n12;ignored;" + kGuid + ";" + kGuid + ";t4;" + kGuid +
        ";221;1/2/2021 1:05:09 PM;1/3/2021 2:00:00 AM;3;<MSG/>;first;last;t13;x\r\n" + "13;;;;;" +
        kGuid + ";1;1/2/2021;\r\n.\r\n";
    std::vector<EventRecord> events;
    ASSERT_EQ(CEventUtils::ParseEvents(reply, events), 2);
    const EventRecord& e = events[0];
    EXPECT_EQ(e.eventId, 12);
    EXPECT_EQ(e.groupId, kGuid);
    EXPECT_EQ(e.deviceId, kGuid);
    EXPECT_EQ(e.text4, "t4");
    EXPECT_EQ(e.instanceId, kGuid);
    EXPECT_EQ(e.eventType, 221);
    EXPECT_EQ(e.startTimeText, "1/2/2021 1:05:09 PM");
    EXPECT_EQ(e.startTime, "20210102130509");
    EXPECT_EQ(e.endTime, "20210103020000");
    EXPECT_EQ(e.priority, 3);
    EXPECT_EQ(e.correctiveActions, "<MSG/>");
    EXPECT_EQ(e.label1, "first");
    EXPECT_EQ(e.label2, "last");
    EXPECT_EQ(e.text13, "t13");
    // An empty end-time text leaves both the raw and the converted end time empty instead of
    // failing the record.
    EXPECT_EQ(events[1].endTimeText, "");
    EXPECT_EQ(events[1].endTime, "");
    EXPECT_EQ(events[1].groupId, "");
}

TEST(EventRecords, InvalidFieldsFailTheReply) {
    auto line = [](const std::string& id, const std::string& group, const std::string& inst,
                   const std::string& type, const std::string& start, const std::string& end,
                   const std::string& prio) {
        // Only fields 0, 2 and 5 to 9 carry values, and the fields in between stay empty.
        return id + ";;" + group + ";;;" + inst + ";" + type + ";" + start + ";" + end + ";" +
               prio + "\r\n";
    };
    const std::string ok = line("1", "", kGuid, "1", "1/2/2021", "", "1");
    // Each bad line breaks one rule: a non-numeric id, a 37-character group, an empty instance, a
    // negative type, an empty start, an unparseable start, an end time without seconds and AM/PM,
    // or a non-numeric priority.
    const std::vector<std::string> bad = {
        line("x", "", kGuid, "1", "1/2/2021", "", "1"),
        line("1", kGuid.substr(0, 37), kGuid, "1", "1/2/2021", "", "1"),
        line("1", "", "", "1", "1/2/2021", "", "1"),
        line("1", "", kGuid, "-1", "1/2/2021", "", "1"),
        line("1", "", kGuid, "1", "", "", "1"),
        line("1", "", kGuid, "1", "1/2/2021 x", "", "1"),
        line("1", "", kGuid, "1", "1/2/2021", "1/2/2021 10:00", "1"),
        line("1", "", kGuid, "1", "1/2/2021", "", "p"),
    };
    for (const std::string& b : bad) {
        std::vector<EventRecord> events;
        // The bad line sits between two good ones, so -1 together with one kept record shows that
        // the record before it survives and the one after is never read.
        EXPECT_EQ(CEventUtils::ParseEvents("+OK\r\n" + ok + b + ok, events), -1) << b;
        EXPECT_EQ(events.size(), 1u) << b;
    }
    std::vector<EventRecord> events;
    // The last line has lost its "\r\n", so only the two complete lines count.
    EXPECT_EQ(CEventUtils::ParseEvents("+OK\r\n" + ok + ok + ok.substr(0, ok.size() - 2), events),
              2);
    // Text with no line break gives 0 records, not the -1 of a failed field.
    EXPECT_EQ(CEventUtils::ParseEvents("no line at all; here", events), 0);
}

TEST(EventRecords, FieldSplitting) {
    // A trailing ";" adds no empty field, but an empty field between two separators is kept. Text
    // after the last line break is dropped, so "a\r\nb\r\nc" gives 2 lines.
    EXPECT_EQ(SplitReplyFields("1;2;3;").size(), 3u);
    EXPECT_EQ(SplitReplyFields("1;;3").size(), 3u);
    EXPECT_EQ(SplitReplyLines("a\r\nb\r\nc").size(), 2u);
}

}  // namespace
}  // namespace torvin
