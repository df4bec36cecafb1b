/*
 * Checks how lip sync declarations are parsed, edited and written back as text. Define puts a body
 * into a file, restarts the manager and returns the parsed record; the tests read its fields,
 * change them directly or through declLipSyncEdit, and call RebuildTextSource to turn the fields
 * into text. Rebuilt text goes through Define once more, which checks writer and parser against
 * each other.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclLipSync.h"
#include "support/DeclFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Visemes = std::map<std::string, std::string>;

// The map sorts by language, so comparisons do not depend on the stored order. If a language were
// stored twice, only its later value would show here.
Visemes VisemesOf(const moDeclLipSync *decl) {
	Visemes out;
	for (int i = 0; i < decl->GetLipSyncData().GetNumKeyVals(); i++) {
		const kaKeyValue *kv = decl->GetLipSyncData().GetKeyVal(i);
		out[kv->Key().c_str()] = kv->Value().c_str();
	}
	return out;
}

std::string LipSyncTextOf(const kaDecl *decl) {
	// The extra byte leaves room for a terminator, which the resize below drops again.
	std::string text(static_cast<size_t>(decl->GetTextLength()) + 1, '\0');
	decl->GetText(text.data());
	text.resize(static_cast<size_t>(decl->GetTextLength()));
	return text;
}

class DeclLipSyncTest : public DeclFixture {
protected:
	// Starts the manager afresh over one file holding the body.
	moDeclLipSync *Define(const std::string &body, const char *name = "lipsync/test") {
		// Restarting ends the life of what the manager held, so treat a record from an earlier
		// call as gone and copy its text out beforehand. The file name stays the same whatever
		// name is passed, so each call replaces the previous file.
		declManagerLocal.Shutdown();
		Put("lipsync/test.lipsync", std::string("lipSync ") + name + "\n" + body + "\n");
		declManagerLocal.Init();
		// The lookup returns a const record; the cast lets tests call the setters and
		// RebuildTextSource.
		return const_cast<moDeclLipSync *>(declManagerLocal.FindLipSync(name));
	}
	// Define returns a record even when its body is broken, so success is asked separately. The
	// body is passed without the type word and name that Define puts before it.
	bool Parses(const moDeclLipSync *decl, const std::string &body) {
		kaStr errors;
		return decl->Validate(body.c_str(), static_cast<int>(body.size()), errors);
	}
};

TEST_F(DeclLipSyncTest, KeywordsAreReadAsWrittenAndTheModelIsMaleUnlessGiven) {
	struct Case {
		const char *body;
		const char *description;
		const char *text;
		const char *hmm;
		Visemes visemes;
		bool parses;
	};
	const Case cases[] = {
	    {"{ description \"d\" text \"hello there\" hmm \"female\" visemes \"english\" \"heh loh\" }",
	     "d",
	     "hello there",
	     "female",
	     {{"english", "heh loh"}},
	     true},
	    {"{ text \"t\" }", "", "t", "male", {}, true},
	    // Capitalised words are no keywords: they and the word after them are passed over.
	    {"{ TEXT \"skipped\" Description \"d\" text \"t\" }", "", "t", "male", {}, true},
	    {"{ visemes \"en\" \"a\" visemes \"de\" \"b\" visemes \"en\" \"c\" }",
	     "",
	     "",
	     "male",
	     {{"en", "c"}, {"de", "b"}},
	     true},
	    {"{ visemes \"en\" \"50% off\" visemes \"de\" \"ok\" }", "", "", "male", {{"de", "ok"}}, true},
	    // The text ends before its brace: what was read stays, the parse fails.
	    {"{ description \"kept\" text", "kept", "", "male", {}, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.body);
		const moDeclLipSync *decl = Define(c.body);
		EXPECT_EQ(decl->GetDescription(), c.description);
		EXPECT_EQ(decl->GetTranscribeText(), c.text);
		EXPECT_EQ(decl->GetHmm(), c.hmm);
		EXPECT_EQ(VisemesOf(decl), c.visemes);
		EXPECT_EQ(Parses(decl, c.body), c.parses);
	}
	// Languages are looked up without regard to case.
	EXPECT_STREQ(Define("{ visemes \"en\" \"a\" }")->GetVisemes("EN"), "a");
	// A language that is not there gives null, not an empty string.
	EXPECT_EQ(Define("{ }")->GetVisemes("en"), nullptr);
}

TEST_F(DeclLipSyncTest, APercentSignInVisemesIsRefusedWithAWarning) {
	moDeclLipSync *decl = Define("{ }", "lipsync/pct");
	// Clears what start-up logged, so the count below covers this one call.
	Common().Clear();
	decl->SetLipSyncData("a%b", "english");
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0],
	          "SetLipSyncData: language english for lipsync 'lipsync/pct' has invalid character % in it");
	EXPECT_TRUE(VisemesOf(decl).empty());
	// Null is stored as an empty string under the language; it neither fails nor skips the entry.
	decl->SetLipSyncData(nullptr, "english");
	EXPECT_EQ(VisemesOf(decl), (Visemes{{"english", ""}}));
}

TEST_F(DeclLipSyncTest, RebuiltTextUsesCarriageReturnLineFeedsAndParsesBackTheSame) {
	// The model is given as "MALE", yet the text expected below has no hmm line: the default is
	// recognised in either case and left out.
	moDeclLipSync *decl = Define("{ description \"d\" text \"Hi, you.\" hmm \"MALE\" visemes \"en\" \"hay yoo\" "
	                             "visemes \"de\" \"hai\" }");
	ASSERT_TRUE(decl->RebuildTextSource());
	const std::string text = LipSyncTextOf(decl);
	EXPECT_EQ(text, "\r\nlipSync lipsync/test\r\n{\r\n\tdescription\t\"d\"\r\n\ttext\t\t\"Hi, you.\"\r\n"
	                "\tvisemes\t\"en\"\t\"hay yoo\"\r\n\tvisemes\t\"de\"\t\"hai\"\r\n}\r\n\r\n")
	    << text;

	// Through the editing interface, then back from the text.
	declLipSyncEdit->SetLipSyncDescription(decl, "say \"hi\"");
	declLipSyncEdit->SetLipSyncTranscribeText(decl, nullptr);
	// The value comes first and the language second. It replaces the existing "en" entry, while
	// "de" stays as it was.
	declLipSyncEdit->SetLipSyncData(decl, "hoo", "en");
	declLipSyncEdit->SetLipSyncDescription(nullptr, "ignored");
	ASSERT_TRUE(decl->RebuildTextSource());
	const std::string edited = LipSyncTextOf(decl);
	// Finds each line feed and checks the character before it. Index at - 1 is valid because the
	// text begins with a carriage return.
	for (size_t at = edited.find('\n'); at != std::string::npos; at = edited.find('\n', at + 1)) {
		EXPECT_EQ(edited[at - 1], '\r') << at;
	}
	// Cuts off the rebuilt type word and name, since Define writes its own header before the body.
	const moDeclLipSync *again = Define(edited.substr(edited.find('{')));
	EXPECT_EQ(again->GetDescription(), "say \"hi\"");
	EXPECT_EQ(again->GetTranscribeText(), "");
	EXPECT_EQ(again->GetHmm(), "male");
	EXPECT_EQ(VisemesOf(again), (Visemes{{"en", "hoo"}, {"de", "hai"}}));

	// The minimal text: no description, no text, the default model.
	moDeclLipSync *bare = Define("{ visemes \"en\" \"a\" }", "lipsync/bare");
	ASSERT_TRUE(bare->RebuildTextSource());
	EXPECT_EQ(LipSyncTextOf(bare), "\r\nlipSync lipsync/bare\r\n{\r\n\tvisemes\t\"en\"\t\"a\"\r\n}\r\n\r\n");
}

TEST_F(DeclLipSyncTest, AValueNoQuoteCanCarryIsNotWritten) {
	// A value with double quotes alone can still be written, as the test above shows; a line
	// break, or both kinds of quote together, leaves no quote to put around it.
	for (const char *value : {"line\nbreak", "both \" and '"}) {
		SCOPED_TRACE(value);
		moDeclLipSync *decl = Define("{ text \"t\" }");
		const std::string before = LipSyncTextOf(decl);
		declLipSyncEdit->SetLipSyncTranscribeText(decl, value);
		Common().Clear();
		EXPECT_FALSE(decl->RebuildTextSource());
		// A refused rebuild leaves the old text whole, not half replaced.
		EXPECT_EQ(LipSyncTextOf(decl), before);
		EXPECT_EQ(Common().warnings.size(), 1u);
	}
}

TEST_F(DeclLipSyncTest, SizeCountsTheHeapOfItsTexts) {
	moDeclLipSync *decl = Define("{ }");
	const size_t small = decl->Size();
	declLipSyncEdit->SetLipSyncDescription(decl, std::string(500, 'x').c_str());
	// At least 500 more, not exactly, because an allocation may be larger than the string it
	// holds.
	EXPECT_GE(decl->Size(), small + 500);
	EXPECT_STREQ(decl->DefaultDefinition(), "{ description \"<DEFAULTED>\" }");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
