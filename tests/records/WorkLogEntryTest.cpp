#include "records/WorkLogEntry.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace
{

WorkLogEntry minimalEntry()
{
    WorkLogEntry e;
    e.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    e.date = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    e.durationSeconds = 1500;
    e.completed = true;
    return e;
}

} // namespace

TEST(WorkLogEntryTest, MinimalEntryHasExactlyTheRequiredKeys)
{
    const QJsonObject o = minimalEntry().toJson();
    QStringList keys = o.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"completed", "date", "durationSeconds", "id"}));
    EXPECT_EQ(o.value("id").toString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(o.value("date").toDouble(), 0.0);
    const QByteArray list = WorkLogEntry::encodeList({minimalEntry()});
    EXPECT_FALSE(list.contains(' ')) << list.constData();
    EXPECT_FALSE(list.contains('\n'));
}

TEST(WorkLogEntryTest, EveryFieldRoundTrips)
{
    WorkLogEntry e = minimalEntry();
    e.date = QDateTime(QDate(2026, 3, 2), QTime(9, 5, 30, 250), Qt::UTC);
    e.durationSeconds = -7;
    e.completed = false;
    e.intent = "";
    e.reflection = "Wrote\nthe report";
    e.additionalNotes = "kept";
    e.suggestion = "Drink some water";
    e.suggestionFeedback = SuggestionFeedback::dismissed;
    e.wellnessReflection = WellnessReflection::notReally;

    const QJsonObject o = e.toJson();
    EXPECT_EQ(o.value("intent"), QJsonValue(QString()));
    EXPECT_EQ(o.value("suggestionFeedback").toString(), "dismissed");
    EXPECT_EQ(o.value("wellnessReflection").toString(), "notReally");

    const auto back = WorkLogEntry::decodeList(WorkLogEntry::encodeList({e}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1);
    const WorkLogEntry &b = back->first();
    EXPECT_EQ(b.id, e.id);
    EXPECT_EQ(b.date, e.date);
    EXPECT_EQ(b.durationSeconds, -7);
    EXPECT_FALSE(b.completed);
    ASSERT_TRUE(b.intent);
    EXPECT_TRUE(b.intent->isEmpty());
    EXPECT_EQ(b.reflection, e.reflection);
    EXPECT_EQ(b.additionalNotes, "kept");
    EXPECT_EQ(b.suggestion, e.suggestion);
    EXPECT_EQ(b.suggestionFeedback, SuggestionFeedback::dismissed);
    EXPECT_EQ(b.wellnessReflection, WellnessReflection::notReally);
}

TEST(WorkLogEntryTest, DatesCountFromTheStartOf2001)
{
    const auto decoded = WorkLogEntry::decodeList(
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":-86400.5,"durationSeconds":1,"completed":true},
            {"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","date":794137200,"durationSeconds":1,"completed":true}])");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->at(0).date, QDateTime(QDate(2000, 12, 30), QTime(23, 59, 59, 500), Qt::UTC));
    EXPECT_EQ(decoded->at(1).date, QDateTime(QDate(2026, 3, 2), QTime(9, 40), Qt::UTC));
}

TEST(WorkLogEntryTest, NullOptionalIsAbsentAndIsWrittenWithoutKey)
{
    const auto decoded = WorkLogEntry::decodeList(
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1,"completed":false,
             "intent":null,"suggestionFeedback":null,"unknown":[1,2]}])");
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->first().intent);
    EXPECT_FALSE(decoded->first().suggestionFeedback);
    EXPECT_FALSE(decoded->first().toJson().contains("intent"));
}

TEST(WorkLogEntryTest, DurationKeepsAll64Bits)
{
    const auto decoded = WorkLogEntry::decodeList(
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":9223372036854775807,"completed":true}])");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->first().durationSeconds, std::numeric_limits<qint64>::max());
    EXPECT_TRUE(WorkLogEntry::encodeList(*decoded).contains("9223372036854775807"));
}

// Any one bad object makes the whole list unreadable.
TEST(WorkLogEntryTest, MalformedListsAreRejectedWhole)
{
    const QByteArray good =
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1,"completed":true})";
    const QList<QByteArray> bad{
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","durationSeconds":1,"completed":true,"date":"0"})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1.5,"completed":true})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":9223372036854775808,"completed":true})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1,"completed":1})",
        R"({"id":"{0f8fad5b-d9cb-469f-a165-70867728950e}","date":0,"durationSeconds":1,"completed":true})",
        R"({"id":"not-a-uuid","date":0,"durationSeconds":1,"completed":true})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1,"completed":true,"intent":5})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1,"completed":true,"suggestionFeedback":"DidIt"})",
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","date":0,"durationSeconds":1,"completed":true,"wellnessReflection":"okay"})",
        R"("just text")",
    };
    ASSERT_TRUE(WorkLogEntry::decodeList("[" + good + "]"));
    for (const QByteArray &object : bad)
        EXPECT_FALSE(WorkLogEntry::decodeList("[" + good + "," + object + "]")) << object.constData();
    EXPECT_FALSE(WorkLogEntry::decodeList(good));
    EXPECT_FALSE(WorkLogEntry::decodeList("[" + good));
}

TEST(WorkLogEntryTest, NilUuidIsValid)
{
    const auto decoded = WorkLogEntry::decodeList(
        R"([{"id":"00000000-0000-0000-0000-000000000000","date":0,"durationSeconds":1,"completed":true}])");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->first().id.isNull());
}
