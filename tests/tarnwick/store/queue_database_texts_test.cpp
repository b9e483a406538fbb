// The pure parts of the queue database: database names, the addresses stored with the
// rows, the schema script, the date-time values that cross to the database and the
// placeholders of its statements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/store/database_time.h"
#include "tarnwick/store/queue_database_settings.h"
#include "tarnwick/store/row_address.h"
#include "tarnwick/store/schema_script.h"
#include "tarnwick/store/sql_placeholders.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;

// Checks the pure helpers of the queue database against tables of inputs and expected results: the
// database file name and whether it names a server, the four-integer row addresses, the splitting
// of the schema script, the conversion of date-time values to Firebird timestamps and back, and
// the rewriting of named placeholders as "?". Each test loops over its cases and streams the
// failing input into the message, so a failure names its case. The tests share no state and can
// run in any order.
TEST(QueueDatabaseNameTest, IsThePathAndTheFileName) {
  EXPECT_EQ(QueueDatabaseName("/var/lib/tarnwick"), "/var/lib/tarnwick/DAZARERIZEDAV.FDB");
  EXPECT_EQ(QueueDatabaseName("db.example:/srv"), "db.example:/srv/DAZARERIZEDAV.FDB");
}

TEST(QueueDatabaseNameTest, ServerNamesHaveAHostBeforeTheColon) {
  struct Case {
    const char* name;
    bool server;
  };
  // A colon after a non-empty prefix makes a server name even when it sits inside a path, as in
  // "/data/a:b/…"; a leading colon, as in ":/x.fdb", has no host before it and stays local.
  for (const Case& c : {
           Case{"/var/lib/tarnwick/DAZARERIZEDAV.FDB", false},
           Case{"relative/DAZARERIZEDAV.FDB", false},
           Case{"/data/a:b/DAZARERIZEDAV.FDB", true},  // as the Firebird client reads it
           Case{":/x.fdb", false},
           Case{"localhost:/srv/x.fdb", true},
           Case{"127.0.0.1/3051:/srv/x.fdb", true},
           Case{"db.example:/srv/x.fdb", true},
           Case{"inet://db.example/srv/x.fdb", true},
       }) {
    EXPECT_EQ(IsServerDatabaseName(c.name), c.server) << c.name;
  }
}

TEST(RowAddressTest, SplitsFourDotSeparatedIntegers) {
  struct Case {
    const char* address;
    std::optional<DottedNumbers> numbers;
  };
  for (const Case& c : {
           // Each of the four parts is one whole integer that fits int32, with at most one sign,
           // so 2147483647 passes and 2147483648 fails. Blanks count only around the whole
           // address, leading zeros are read as decimal, and values outside 0..255 such as 300 or
           // -4 are kept.
           Case{"10.0.0.1", DottedNumbers{10, 0, 0, 1}},
           Case{" 192.168.005.020 ", DottedNumbers{192, 168, 5, 20}},
           Case{"1.2.3.-4", DottedNumbers{1, 2, 3, -4}},
           Case{"+1.2.3.4", DottedNumbers{1, 2, 3, 4}},
           Case{"300.2.3.2147483647", DottedNumbers{300, 2, 3, 2147483647}},
           Case{"1.2.3.2147483648", std::nullopt},
           Case{"1.2.3", std::nullopt},
           Case{"1.2.3.4.5", std::nullopt},
           Case{"1.2..4", std::nullopt},
           Case{"1.2.3.", std::nullopt},
           Case{"1.2.3.4x", std::nullopt},
           Case{"1. 2.3.4", std::nullopt},
           Case{"1.++2.3.4", std::nullopt},
           Case{"db.example", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(SplitDottedAddress(c.address), c.numbers) << '"' << c.address << '"';
  }
  // Joining writes each part in plain decimal, so "005" read earlier comes back as "5" and a
  // negative part keeps its sign.
  EXPECT_EQ(JoinDottedAddress({192, 168, 5, 20}), "192.168.5.20");
  EXPECT_EQ(JoinDottedAddress({10, 0, 0, -1}), "10.0.0.-1");
}

TEST(RowAddressTest, ConfiguredServersMatchWithoutTheBlanksAround) {
  const std::vector<std::string> servers = {" 10.0.0.1", "10.0.0.2\t"};
  EXPECT_TRUE(IsConfiguredServer("10.0.0.1 ", servers));
  EXPECT_TRUE(IsConfiguredServer("10.0.0.2", servers));
  EXPECT_FALSE(IsConfiguredServer("10.0.0.3", servers));
  EXPECT_FALSE(IsConfiguredServer("10.0.0.", servers));
  EXPECT_FALSE(IsConfiguredServer("", servers));
  // Control characters such as \x01 are trimmed along with spaces, tabs and line ends.
  EXPECT_EQ(TrimBlanks(" \t\r\n agent \x01"), "agent");
  EXPECT_EQ(TrimBlanks(" \t "), "");
}

TEST(SchemaScriptTest, SplitsAtSemicolonsOutsideTextsAndComments) {
  // Semicolons inside '…' texts (with '' as an escaped quote), inside "…" names and inside --
  // comments do not end a statement. The ";;" yields no empty statement, and the last statement
  // counts even without a closing semicolon, with its trailing comment dropped.
  EXPECT_THAT(SplitSqlScript("-- a comment; not a statement\n"
                             "CREATE TABLE A (X INTEGER); -- after\n"
                             "  INSERT INTO A VALUES ('a;b'' -- c');\n"
                             "CREATE TABLE \"B;\" (Y INTEGER)\n"
                             ";;\n"
                             "SELECT 1 FROM RDB$DATABASE -- no end"),
              ElementsAre("CREATE TABLE A (X INTEGER)", "INSERT INTO A VALUES ('a;b'' -- c')",
                          "CREATE TABLE \"B;\" (Y INTEGER)", "SELECT 1 FROM RDB$DATABASE"));
  EXPECT_THAT(SplitSqlScript(" \n-- only a comment"), ::testing::IsEmpty());
}

TEST(SchemaScriptTest, CompiledInScriptMakesEveryTableAndGenerator) {
  const std::vector<std::string> statements = SplitSqlScript(QueueSchemaScript());
  for (const char* wanted : {"CREATE TABLE SKZ (", "CREATE TABLE BIP (", "CREATE TABLE GRP (",
                             "CREATE TABLE TIZ (", "CREATE TABLE GRPHIST (",
                             "CREATE GENERATOR GENERATOR_SKZ", "CREATE GENERATOR GENERATOR_BIP",
                             "CREATE GENERATOR GENERATOR_GRP", "CREATE GENERATOR GENERATOR_TIZ"}) {
    // starts_with only matches because the splitter strips the leading blanks and newlines from
    // each statement.
    EXPECT_TRUE(std::any_of(statements.begin(), statements.end(), [&](const std::string& s) {
      return s.starts_with(wanted);
    })) << wanted;
  }
}

// Firebird counts days from 1858-11-17 (its day 0) and the time of day in 1/10000 s;
// 1899-12-30 is its day 15018.
TEST(DatabaseTimeTest, DateTimeValuesBecomeTheTimestampsOfTheCivilTimeTheyStandFor) {
  struct Case {
    DateTime value;
    firebird::Timestamp stored;
  };
  for (const Case& c : {
           // The whole part adds 15018 days (36526 becomes 51544), and the fraction times
           // 864,000,000 gives ticks. For 0.5 that is 432,000,000. Ticks round to nearest: 1.4
           // becomes 1 and 1.6 becomes 2. 863,999,999.6 rounds to a full day and carries into
           // 60142. For -1.25 the day comes from the whole part (-1 + 15018 = 15017), and 0.25 of
           // a day (216,000,000 ticks) is taken as a time after midnight.
           Case{0.0, {15018, 0}},                            // 1899-12-30 00:00
           Case{36526.0, {51544, 0}},                        // 2000-01-01 00:00
           Case{45123.5, {60141, 432'000'000}},              // 2023-07-16 12:00
           Case{45123.0 + 1.0 / 86400, {60141, 10'000}},     // 00:00:01
           Case{45123.0 + 0.0001 / 86400, {60141, 1}},       // one tick
           Case{45123.0 + 0.00014 / 86400, {60141, 1}},      // rounds down
           Case{45123.0 + 0.00016 / 86400, {60141, 2}},      // rounds up
           Case{45123.0 + 86399.99996 / 86400, {60142, 0}},  // rounds up a day
           Case{-1.25, {15017, 216'000'000}},                // 1899-12-29 06:00
       }) {
    EXPECT_EQ(ToDatabaseTime(c.value), c.stored) << c.value;
  }
  // These values lie on whole ticks, so converting there and back returns them within
  // EXPECT_DOUBLE_EQ's tolerance.
  for (const DateTime value :
       {0.0, 36526.0, 45123.5, 45123.0 + 30.0 / 86400, 45123.0 + 0.0001 / 86400, -1.25}) {
    EXPECT_DOUBLE_EQ(FromDatabaseTime(ToDatabaseTime(value)), value);
  }
}

TEST(DatabaseTimeTest, ShiftsCrossMidnightBothWays) {
  struct Case {
    firebird::Timestamp time;
    int seconds;
    firebird::Timestamp shifted;
  };
  // 30 s is 300,000 ticks. For 100,000 - 300,000 = -200,000, a day is borrowed, giving 864,000,000
  // - 200,000 = 863,800,000 on day 60140. For 863,700,000 + 300,000, exactly a full day, the
  // result is day 60142 at tick 0.
  for (const Case& c : {
           Case{{60141, 432'000'000}, 30, {60141, 432'300'000}},
           Case{{60141, 432'000'000}, -30, {60141, 431'700'000}},
           Case{{60141, 100'000}, -30, {60140, 863'800'000}},
           Case{{60141, 0}, -30, {60140, 863'700'000}},
           Case{{60141, 863'800'001}, 30, {60142, 100'001}},
           Case{{60141, 863'700'000}, 30, {60142, 0}},
       }) {
    const firebird::Timestamp shifted = ShiftedBySeconds(c.time, c.seconds);
    EXPECT_EQ(shifted, c.shifted) << c.time.date << " " << c.time.time << " " << c.seconds;
  }
}

// The named placeholders of the statements become Firebird's "?"; a name keeps its
// place in the list however often it is used.
TEST(SqlPlaceholdersTest, NamesBecomePositionalMarksOutsideQuotes) {
  struct Case {
    const char* sql;
    const char* text;
    std::vector<std::string> names;
  };
  for (const Case& c : {
           // A name keeps its colon and runs over letters, digits and "_" until a blank, comma,
           // bracket or comparison sign. A bare ":", a colon before a blank, and "::" stay
           // unchanged. Quoted text, including text after an unclosed quote, is never rewritten.
           Case{"values (:ORG,:SKZID)", "values (?,?)", {":ORG", ":SKZID"}},
           Case{"where SKZID=:SKZID and ip=:ip", "where SKZID=? and ip=?", {":SKZID", ":ip"}},
           Case{"a=:A or b=:A", "a=? or b=?", {":A", ":A"}},
           Case{"DT>:DT1 and DT<:DT2 ", "DT>? and DT<? ", {":DT1", ":DT2"}},
           Case{"x = :X_1\ty", "x = ?\ty", {":X_1"}},
           Case{"set A=:A", "set A=?", {":A"}},
           Case{"where s=':NOT' and t=:T", "where s=':NOT' and t=?", {":T"}},
           Case{"'it''s :NOT' || :Y", "'it''s :NOT' || ?", {":Y"}},
           Case{"\"A:B\" = :C", "\"A:B\" = ?", {":C"}},
           Case{"'open :NOT", "'open :NOT", {}},
           Case{"a : b, c:, :", "a : b, c:, :", {}},
           Case{"x::Y", "x::Y", {}},
           Case{"SELECT GEN_ID( GENERATOR_SKZ , 1) FROM RDB$DATABASE",
                "SELECT GEN_ID( GENERATOR_SKZ , 1) FROM RDB$DATABASE",
                {}},
       }) {
    const PositionalSql positional = ToPositionalPlaceholders(c.sql);
    EXPECT_EQ(positional.text, c.text) << c.sql;
    EXPECT_EQ(positional.names, c.names) << c.sql;
  }
}

}  // namespace
}  // namespace tarnwick
