// The add-on definition "addon.conf": dependencies by pack checksum and map declarations.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/Pack.h"
#include "lib/dict/Dict.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Hands definition texts to ParseAddonDef and compares the result, a definition or null, with the
// expected dependencies, map dictionaries and warnings. No archive is involved, as the text and
// its length are passed directly. Each result is owned by a unique_ptr, and warnings are read from
// the fake common object, which the table test clears before each row.
class AddonDefTest : public LibTest {};

std::string Value(const kaDict *dict, const char *key) {
	const kaKeyValue *kv = dict->FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "<none>";
}

// A failing row yields no definition at all, even if its start was good: "addonDef { } mapDef"
// gives null, not a definition without maps.
TEST_F(AddonDefTest, Definitions) {
	// Checksums are hexadecimal, in either case, with or without 0x. The limit is on the value and
	// not on the number of digits: "00000000abcdef12" is accepted as 0xabcdef12, while
	// "0x100000000" is refused. Reading stops at the first character that is no hex digit, so
	// "12ab!" gives 0x12ab, but "zz" has nothing to read and fails.
	const struct {
		const char *text;
		bool parses;
		std::vector<uint32_t> depends;
		int maps;
		const char *warning;    // a part of the one expected warning, or null for none
	} cases[] = {
		{"addonDef {\n}\n", true, {}, 0, nullptr},
		{"// made by hand\nsomething else addonDef { \"0xDEADbeef\" \"12ab\" \"0\" }", true,
		 {0xdeadbeefu, 0x12abu, 0u}, 0, nullptr},
		{"addonDef { \"1\" } mapDef maps/a.map { \"name\" \"A\" } junk mapDef \"maps/b.map\" { }", true, {1u}, 2,
		 nullptr},
		// The end of the text closes an open map declaration.
		{"addonDef { } mapDef maps/a.map { \"name\" \"A\"", true, {}, 1, nullptr},
		{"", false, {}, 0, "line 1: ParseAddonDef: no addonDef"},
		{"mapDef maps/a.map { }", false, {}, 0, "ParseAddonDef: no addonDef"},
		{"addonDef", false, {}, 0, "Expected {"},
		{"addonDef {\n 1234 }", false, {}, 0, "line 2: Expected quoted string, but found '1234'"},
		{"addonDef { \"zz\" }", false, {}, 0, "Could not parse checksum 'zz'"},
		{"addonDef { \"0xffffffff\" \"FFFFFFFF\" \"0X1f\" \"00000000abcdef12\" \"12ab!\" }", true,
		 {0xffffffffu, 0xffffffffu, 0x1fu, 0xabcdef12u, 0x12abu}, 0, nullptr},
		// A value past 32 bits is refused, not cut or saturated.
		{"addonDef { \"0x100000000\" }", false, {}, 0, "Could not parse checksum '0x100000000'"},
		{"addonDef { \"123456789abcdef0\" }", false, {}, 0, "Could not parse checksum '123456789abcdef0'"},
		// The end of the text inside the dependency list, silently.
		{"addonDef { \"1\"", false, {}, 0, nullptr},
		{"addonDef { } mapDef", false, {}, 0, "Expected map path"},
		{"addonDef { } mapDef maps/a.map", false, {}, 0, "Expected {"},
		{"addonDef { } mapDef maps/a.map { name \"A\" }", false, {}, 0, "Expected quoted string, but found 'name'"},
		{"addonDef { } mapDef maps/a.map { \"name\"", false, {}, 0, "Unexpected end of file"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		Common().Clear();
		std::unique_ptr<addonDefinition_t> def(ParseAddonDef(c.text, static_cast<int>(std::strlen(c.text))));
		// After this a null definition can only belong to a row that expects one, so the continue
		// further down cannot hide a failed parse.
		ASSERT_EQ(def != nullptr, c.parses);
		if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty());
		} else {
			ASSERT_EQ(Common().warnings.size(), 1u);
			EXPECT_NE(Common().warnings[0].find("<addon.conf>"), std::string::npos) << Common().warnings[0];
			EXPECT_NE(Common().warnings[0].find(c.warning), std::string::npos) << Common().warnings[0];
		}
		if (def == nullptr) {
			continue;
		}
		ASSERT_EQ(def->depends.Num(), static_cast<int>(c.depends.size()));
		for (int i = 0; i < def->depends.Num(); i++) {
			// Both sides are compared as unsigned 32-bit values, so an entry held as -1 matches
			// 0xffffffff.
			EXPECT_EQ(static_cast<uint32_t>(def->depends[i]), c.depends[static_cast<size_t>(i)]);
		}
		EXPECT_EQ(def->mapDecls.Num(), c.maps);
	}
}

// The word after mapDef is stored in the dictionary under "path". It may be quoted or bare, and
// the quoted form can contain spaces.
TEST_F(AddonDefTest, MapDeclarationsKeepPathAndPairs) {
	const char *text = "addonDef { \"0xff\" }\n"
	                   "mapDef maps/game/alpha.map {\n \"name\" \"Alpha\"\n \"size\" 4\n \"NAME\" \"Beta\"\n}\n"
	                   "mapDef \"maps/game/two words.map\" { \"devname\" \"x\" }\n";
	std::unique_ptr<addonDefinition_t> def(ParseAddonDef(text, static_cast<int>(std::strlen(text))));
	ASSERT_NE(def, nullptr);
	ASSERT_EQ(def->mapDecls.Num(), 2);
	const kaDict *first = def->mapDecls[0];
	EXPECT_EQ(Value(first, "path"), "maps/game/alpha.map");
	EXPECT_EQ(Value(first, "size"), "4");
	// A key given twice warns and the later value replaces the earlier one.
	EXPECT_EQ(Value(first, "name"), "Beta");
	// The three keys are path, name and size. "NAME" matches "name" without regard to case, so it
	// replaces that value and adds no fourth pair.
	EXPECT_EQ(first->GetNumKeyVals(), 3);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_NE(Common().warnings[0].find("line 5: 'NAME' already defined"), std::string::npos) << Common().warnings[0];
	EXPECT_EQ(Value(def->mapDecls[1], "path"), "maps/game/two words.map");
	EXPECT_EQ(Value(def->mapDecls[1], "devname"), "x");

	// Only the given length is read.
	std::unique_ptr<addonDefinition_t> cut(ParseAddonDef(text, 19));
	// Nineteen characters end right at the closing brace of the addonDef block, so the dependency
	// 0xff is read and both map declarations lie beyond the end.
	ASSERT_NE(cut, nullptr);
	EXPECT_EQ(cut->depends.Num(), 1);
	EXPECT_EQ(cut->mapDecls.Num(), 0);
	EXPECT_EQ(ParseAddonDef(nullptr, 0), nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
