// The string helpers the control views write labels with: markup escaping and case changes.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/StringUtilities.h"

namespace VELMOR_FILE_SCOPE {

namespace StringUtilities = Rml::StringUtilities;

TEST(RmlStringUtilities, EncodeAndDecode) {
	// Single quotes pass through unescaped, although decoding accepts &apos;.
	EXPECT_EQ(StringUtilities::EncodeRml("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;'d'");
	// The explicit length matters: a plain C string would end at the zero byte.
	EXPECT_EQ(StringUtilities::EncodeRml(std::string("\0\xff", 2)), std::string("\0\xff", 2));
	// References that name no valid character stay as written: above 0x10FFFF, zero, a surrogate,
	// an overflowing number, an unknown name, or no digits. The last row shows a single pass: the
	// "&amp;" it yields is not decoded again.
	const std::pair<const char *, const char *> decoded[] = {
	    {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
	    {"&#65;&#x41;&#X41;&#0065;", "AAAA"},
	    {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
	    {"&#x110000; &#0; &#xd800; &#99999999999999999999; &nbsp; &#; &#x;", "&#x110000; &#0; &#xd800; &#99999999999999999999; &nbsp; &#; &#x;"},
	    {"AT&T & &amp &", "AT&T & &amp &"},
	    {"&amp;amp;", "&amp;"},
	};
	for (const auto &[in, out] : decoded) {
		EXPECT_EQ(StringUtilities::DecodeRml(in), out) << in;
	}
}

TEST(RmlStringUtilities, CaseChangesMatchPythonsOverTheirLetters) {
	auto utf8 = [](uint32_t c) {
		std::string s;
		Rml::detail::AppendUtf8(s, c);
		return s;
	};
	std::ifstream in(std::string(velmorTest::fixturesDir) + "/ui/retained/rml/casemap.txt");
	std::string line;
	std::map<uint32_t, std::pair<uint32_t, uint32_t>> cases;
	while (std::getline(in, line)) {
		unsigned c, u, l;
		// Each data line holds three hex numbers: a character, its upper case and its lower case.
		if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%x %x %x", &c, &u, &l) != 3) {
			continue;
		}
		cases[c] = {u, l};
	}
	// An unopened file would leave the table empty and let the test compare characters with
	// themselves.
	ASSERT_GT(cases.size(), 400u);
	// These lie just outside the three ranges walked below.
	for (uint32_t c : {0x0u, 0x100u, 0x3ffu, 0x530u, 0x1c7fu, 0x1c90u}) {
		ASSERT_EQ(cases.count(c), 0u);
	}
	std::string all, upper, lower;
	// A character absent from the table is expected to stay itself in both directions.
	auto add = [&](uint32_t c) {
		auto found = cases.find(c);
		all += utf8(c);
		upper += utf8(found != cases.end() ? found->second.first : c);
		lower += utf8(found != cases.end() ? found->second.second : c);
	};
	for (uint32_t c = 1; c < 0x100; c++) {
		add(c);
	}
	for (uint32_t c = 0x400; c < 0x530; c++) {
		add(c);
	}
	for (uint32_t c = 0x1c80; c < 0x1c90; c++) {
		add(c);
	}
	// Converting one long string also covers characters whose case change alters their byte
	// length.
	EXPECT_EQ(StringUtilities::ToUpper(all), upper);
	EXPECT_EQ(StringUtilities::ToLower(all), lower);
	// Other scripts, and bytes that are no UTF-8, stay as they are.
	const std::string other = "\xce\xb1\xc4\x81\xe2\x98\xba\xff\xc3\x28\xe0\xb8";
	EXPECT_EQ(StringUtilities::ToUpper(other), other);
	EXPECT_EQ(StringUtilities::ToLower(other), other);
	// An old Cyrillic form's upper case is shorter: the text-fit check refuses such texts.
	EXPECT_EQ(StringUtilities::ToUpper("\xe1\xb2\x80").size(), 2u);
}

} // namespace VELMOR_FILE_SCOPE
