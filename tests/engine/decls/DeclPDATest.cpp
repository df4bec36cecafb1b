/*
 * Checks the PDA, e-mail, video and audio declarations: their parsing, their lookups of one
 * another, the lists a PDA keeps and the virtual slots of its operations. Start writes one small
 * file of each kind and registers their folders, so it comes first in the fixture's tests. From
 * there a test finds a declaration by name, gives its record a new text through Reparse, or parses
 * a text with a scratch object that belongs to no list. Messages gather in the fake common object,
 * which tests clear before a step whose output they compare.
 */
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPDA.h"
#include "support/DeclFixture.h"
#include "support/SlotOf.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The mixed case of NAME and Pda_Video is deliberate, as these keywords match in any case. The
// second PDA names a video that no file defines, to exercise the default made for it.
const char *const pdaFile =
    "pda_one {\n"
    "\tNAME \"One\"\n"
    "\tfullname \"Owner One\"\n"
    "\tPda_Video \"vid_a\"\n"
    "\tpda_video \"vid_b\"\n"
    "\tpda_email \"mail_a\"\n"
    "\tpda_audio \"log_a\"\n"
    "\tsecurity \"low\"\n"
    "}\n"
    "pda_refs {\n"
    "\tpda_video \"vid_missing\"\n"
    "\tpda_email \"mail_a\"\n"
    "}\n";
// No PDA text here refers to vid_c or vid_d, so they stay unparsed until a test asks for them.
const char *const videoFile =
    "vid_a { name \"A\" video \"textures/vid/a\" audio \"snd_vid_a\" }\n"
    "vid_b { name \"B\" }\nvid_c { name \"C\" }\nvid_d { name \"D\" }\n";
const char *const audioFile = "log_a { name \"Log A\" audio \"snd_log_a\" }\nlog_b { name \"Log B\" }\n";
// The body is split over two strings, and its \n reaches the file as a backslash and a letter,
// left for the e-mail's lexer to turn into a line break.
const char *const emailFile =
    "mail_a { from \"Ann\" subject \"Hi\" text { \"Hello,\" \" world.\\nBye\" } }\n"
    "mail_b { subject \"Other\" }\n";

class DeclPDATest : public DeclFixture {
protected:
	// The files are written first so that they are in place when their folders are registered. The
	// messages are cleared last, so that startup output does not count in a test.
	void Start() {
		Put("pda/test.pda", pdaFile);
		Put("pda/test.video", videoFile);
		Put("pda/test.audio", audioFile);
		Put("pda/test.email", emailFile);
		declManagerLocal.Init();
		// The game module registers these folders; it is not loaded here.
		declManagerLocal.RegisterDeclFolder("pda", ".pda", DECL_PDA);
		declManagerLocal.RegisterDeclFolder("pda", ".video", DECL_VIDEO);
		declManagerLocal.RegisterDeclFolder("pda", ".audio", DECL_AUDIO);
		declManagerLocal.RegisterDeclFolder("pda", ".email", DECL_EMAIL);
		Common().Clear();
	}

	// The false asks for no default to be made, so a misspelt name is not hidden behind a made-up
	// declaration.
	const kaDeclPDA *Pda(const char *name = "pda_one") {
		return static_cast<const kaDeclPDA *>(declManagerLocal.FindType(DECL_PDA, name, false));
	}

	// Gives a declaration a new text and parses it through its record, as a reload does.
	template<class T>
	const T *Reparse(declType_t type, const char *name, const char *text) {
		// The object behind the record stays the same across reparses. Pointers fetched earlier
		// remain valid and show the new contents, and fields that the new text omits can survive.
		kaDeclLocal *record = Record(type, name);
		EXPECT_NE(record, nullptr) << name;
		record->SetText(text);
		record->ParseLocal(false);
		return static_cast<const T *>(record->self);
	}

	// Parses a text with a scratch object of the type, outside every list.
	bool ParseScratch(declType_t type, const char *text) {
		// The result and the record pointer are both taken before the object goes; the record is
		// deleted separately, after it.
		kaDecl *scratch = declManagerLocal.AllocateDecl(type);
		kaDeclBase *record = scratch->base;
		const bool parsed = scratch->Parse(text, static_cast<int>(std::strlen(text)));
		scratch->FreeData();
		delete scratch;
		delete record;
		return parsed;
	}

	// Matches a part of a warning, so a test can check the text on either side of a name it does
	// not know.
	bool WarnedWith(const std::string &text) const { return scoped.fake.Warned(text); }
};

TEST_F(DeclPDATest, ParsesItsFieldsAndLooksUpItsItemsAtOnce) {
	Start();
	const kaDeclPDA *pda = Pda();
	ASSERT_NE(pda, nullptr);
	EXPECT_EQ(pda->GetState(), DECL_STATE_PARSED);
	EXPECT_STREQ(pda->GetPdaName(), "One");
	EXPECT_STREQ(pda->GetFullName(), "Owner One");
	EXPECT_STREQ(pda->GetSecurity(), "low");
	EXPECT_EQ(pda->GetNumVideos(), 2);
	EXPECT_EQ(pda->GetNumEmails(), 1);
	EXPECT_EQ(pda->GetNumAudios(), 1);

	// Each item was parsed while the PDA was; one the files never define is made default.
	EXPECT_EQ(Record(DECL_VIDEO, "vid_a")->GetState(), DECL_STATE_PARSED);
	EXPECT_EQ(Record(DECL_AUDIO, "log_a")->GetState(), DECL_STATE_PARSED);
	EXPECT_EQ(Record(DECL_EMAIL, "mail_a")->GetState(), DECL_STATE_PARSED);
	// Record looks at a declaration without parsing it, which is what makes the unparsed state
	// visible; FindType would change it.
	EXPECT_EQ(Record(DECL_VIDEO, "vid_c")->GetState(), DECL_STATE_UNPARSED);
	const kaDeclPDA *refs = Pda("pda_refs");
	ASSERT_NE(refs, nullptr);
	ASSERT_NE(Record(DECL_VIDEO, "vid_missing"), nullptr);
	// A missing item still takes its place in the PDA's list, so the index is valid and the entry
	// keeps the name asked for.
	EXPECT_EQ(Record(DECL_VIDEO, "vid_missing")->GetState(), DECL_STATE_DEFAULTED);
	ASSERT_NE(refs->GetVideoByIndex(0), nullptr);
	EXPECT_STREQ(refs->GetVideoByIndex(0)->GetName(), "vid_missing");

	// A video's material and both items' sound shaders are looked up as they are read.
	EXPECT_NE(Record(DECL_MATERIAL, "textures/vid/a"), nullptr);
	EXPECT_NE(Record(DECL_SOUND, "snd_vid_a"), nullptr);
	EXPECT_NE(Record(DECL_SOUND, "snd_log_a"), nullptr);

	const kaDeclVideo *video = pda->GetVideoByIndex(0);
	ASSERT_NE(video, nullptr);
	EXPECT_STREQ(video->GetVideoName(), "A");
	EXPECT_STREQ(video->GetVideo(), "textures/vid/a");
	EXPECT_STREQ(video->GetAudio(), "snd_vid_a");
	EXPECT_STREQ(pda->GetAudioByIndex(0)->GetAudioName(), "Log A");
	EXPECT_STREQ(pda->GetEmailByIndex(0)->GetFrom(), "Ann");

	// The pointer is const, and so are the add and remove operations: a PDA changes during play
	// through the const pointers that lookups hand out.
	pda->SetSecurity("high");
	EXPECT_STREQ(pda->GetSecurity(), "high");
}

TEST_F(DeclPDATest, ItemsOutsideTheListsAreNull) {
	Start();
	const kaDeclPDA *pda = Pda();
	ASSERT_NE(pda, nullptr);
	// Index 2 is the first one past the two videos. The smallest int is written as a subtraction
	// because 2147483648 alone does not fit in an int.
	for (const int index : {-1, 2, 1000, -2147483647 - 1}) {
		EXPECT_EQ(pda->GetVideoByIndex(index), nullptr) << index;
	}
	for (const int index : {-1, 1}) {
		EXPECT_EQ(pda->GetAudioByIndex(index), nullptr) << index;
		EXPECT_EQ(pda->GetEmailByIndex(index), nullptr) << index;
	}
	EXPECT_NE(pda->GetVideoByIndex(1), nullptr);
}

TEST_F(DeclPDATest, AddedEmailsAndVideosGoAgainWhileAddedAudioLogsStay) {
	Start();
	const kaDeclPDA *pda = Pda();
	ASSERT_NE(pda, nullptr);
	// Taken before anything is added, to compare with the size after the removal.
	const size_t parsedSize = pda->Size();

	pda->AddVideo("vid_c", true);
	pda->AddVideo("vid_d", true);
	EXPECT_EQ(pda->GetNumVideos(), 4);
	EXPECT_STREQ(pda->GetVideoByIndex(3)->GetVideoName(), "D");
	pda->AddAudio("log_b", true);
	pda->AddEmail("mail_b", true);
	EXPECT_EQ(pda->GetNumAudios(), 2);
	EXPECT_EQ(pda->GetNumEmails(), 2);

	// Videos go from 4 back to 2 and e-mails from 2 to 1, which leaves the entries of the text,
	// while the added audio log stays as the second of its list.
	pda->RemoveAddedEmailsAndVideos();
	EXPECT_EQ(pda->GetNumVideos(), 2);
	EXPECT_EQ(pda->GetNumEmails(), 1);
	EXPECT_EQ(pda->GetNumAudios(), 2);
	EXPECT_STREQ(pda->GetVideoByIndex(1)->GetVideoName(), "B");
	EXPECT_STREQ(pda->GetAudioByIndex(1)->GetAudioName(), "Log B");
	// The lists keep their storage.
	EXPECT_EQ(pda->Size(), parsedSize);

	// Nothing was added: nothing goes.
	pda->RemoveAddedEmailsAndVideos();
	// The count of added entries must have been reset by the first removal; otherwise this second
	// call would take entries that came from the text.
	EXPECT_EQ(pda->GetNumVideos(), 2);

	// A reparse counts what its text holds again.
	const kaDeclPDA *again = Reparse<kaDeclPDA>(DECL_PDA, "pda_one", "{ pda_video vid_c }");
	// The reparse filled the same object, which is why the older pointer can be used for the
	// checks that follow.
	EXPECT_EQ(again, pda);
	EXPECT_EQ(pda->GetNumVideos(), 1);
	EXPECT_EQ(pda->GetNumAudios(), 0);
	pda->AddVideo("vid_d", true);
	// After the reparse the text accounts for one video, so exactly the added vid_d goes and vid_c
	// remains.
	pda->RemoveAddedEmailsAndVideos();
	EXPECT_EQ(pda->GetNumVideos(), 1);
	EXPECT_STREQ(pda->GetVideoByIndex(0)->GetVideoName(), "C");
}

TEST_F(DeclPDATest, UniqueAddsCompareNamesExactly) {
	Start();
	// The last number is the length of the e-mail list after the add, starting from the one entry
	// of the text. MAIL_A finds the declaration mail_a, as lookups ignore case, but the list
	// compares names exactly and takes it as new.
	const struct {
		const char *name;
		bool unique;
		int emails;
	} cases[] = {
	    {"mail_a", true, 1},  // the first copy came from the text
	    {"mail_a", false, 2},
	    {"MAIL_A", true, 2},  // another entry for the list, though the same declaration
	    {"mail_b", true, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const kaDeclPDA *pda = Pda();
		// All rows share one PDA, so what the row before added has to go first.
		pda->RemoveAddedEmailsAndVideos();
		ASSERT_EQ(pda->GetNumEmails(), 1);
		pda->AddEmail(c.name, c.unique);
		EXPECT_EQ(pda->GetNumEmails(), c.emails);
		EXPECT_NE(pda->GetEmailByIndex(c.emails - 1), nullptr);
		// The same add a second time never adds when unique.
		pda->AddEmail(c.name, true);
		EXPECT_EQ(pda->GetNumEmails(), c.emails);
	}
}

TEST_F(DeclPDATest, AddingAnUndefinedItemPrintsAndAddsNothing) {
	Start();
	const kaDeclPDA *pda = Pda();
	ASSERT_NE(pda, nullptr);
	// Pointers to the add and count operations let the three kinds run through the same checks;
	// only the printed line differs.
	const struct {
		void (kaDeclPDA::*add)(const char *, bool) const;
		int (kaDeclPDA::*count)() const;
		declType_t type;
		const char *line;
	} cases[] = {
	    {&kaDeclPDA::AddVideo, &kaDeclPDA::GetNumVideos, DECL_VIDEO, "Video nothing_here not found\n"},
	    {&kaDeclPDA::AddAudio, &kaDeclPDA::GetNumAudios, DECL_AUDIO, "Audio log nothing_here not found\n"},
	    {&kaDeclPDA::AddEmail, &kaDeclPDA::GetNumEmails, DECL_EMAIL, "Email nothing_here not found\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		const int before = (pda->*c.count)();
		// The flag must make no difference, since a failed lookup ends the add either way.
		for (const bool unique : {true, false}) {
			Common().Clear();
			(pda->*c.add)("nothing_here", unique);
			// The exact match shows that one line is printed and nothing else.
			EXPECT_EQ(Common().Output(), c.line);
			EXPECT_EQ((pda->*c.count)(), before);
		}
		// The lookup made no declaration either.
		EXPECT_EQ(Record(c.type, "nothing_here"), nullptr);
	}
}

TEST_F(DeclPDATest, EmailTextJoinsItsStringsWithTheirEscapes) {
	Start();
	// Inside the braces every token is joined without a separator, quoted or not, so word, "and"
	// and 12 give wordand12. A text that ends before its braces close still counts as parsed. The
	// last row expects an empty body after "case", so the body starts over with each parse.
	const struct {
		const char *text;
		const char *body;
	} cases[] = {
	    {"{ text { \"Hello,\" \" world.\" } }", "Hello, world."},
	    {"{ text { \"one\\n\" \"two\\tthree\" } }", "one\ntwo\tthree"},
	    {"{ text { word \"and\" 12 } }", "wordand12"},
	    {"{ text { \"a\" \\\n \"b\" } }", "ab"},
	    {"{ text { \"unclosed\" ", "unclosed"},
	    {"{ TEXT { \"case\" } }", "case"},
	    {"{ subject \"no text\" }", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		const kaDeclEmail *email = Reparse<kaDeclEmail>(DECL_EMAIL, "mail_b", c.text);
		ASSERT_NE(email, nullptr);
		EXPECT_EQ(email->GetState(), DECL_STATE_PARSED);
		EXPECT_STREQ(email->GetBody(), c.body);
		// The message after << is built only when the check fails, and then there is a first
		// warning to show.
		EXPECT_TRUE(Common().warnings.empty()) << Common().warnings[0];
	}
	// The file's own e-mail.
	EXPECT_STREQ(Pda()->GetEmailByIndex(0)->GetBody(), "Hello, world.\nBye");
}

TEST_F(DeclPDATest, OnlyTheItemsProcessEscapesInStrings) {
	Start();
	// The PDA's lexer leaves the escape a backslash, which it reads as a path separator.
	const kaDeclPDA *pda = Reparse<kaDeclPDA>(DECL_PDA, "pda_one", "{ title \"a\\nb\" }");
	// The backslash turns into a slash and the n stays a letter, where the video and audio below
	// get a real line break and tab.
	EXPECT_STREQ(pda->GetTitle(), "a/nb");
	const kaDeclVideo *video = Reparse<kaDeclVideo>(DECL_VIDEO, "vid_c", "{ info \"a\\nb\" }");
	EXPECT_STREQ(video->GetInfo(), "a\nb");
	const kaDeclAudio *audio = Reparse<kaDeclAudio>(DECL_AUDIO, "log_b", "{ info \"a\\tb\" }");
	EXPECT_STREQ(audio->GetInfo(), "a\tb");
}

TEST_F(DeclPDATest, EmailTextWithoutItsBraceFails) {
	Start();
	// After the keyword come a string, the end of the text and a closing brace: three ways of not
	// finding the opening brace.
	for (const char *text : {"{ text \"plain\" }", "{ subject \"s\" text", "{ text }"}) {
		SCOPED_TRACE(text);
		Common().Clear();
		EXPECT_FALSE(ParseScratch(DECL_EMAIL, text));
		// Here a failure may mean that there are no warnings at all, so the message tests for that
		// before it takes the first.
		EXPECT_TRUE(WarnedWith("Email decl '")) << (Common().warnings.empty() ? "" : Common().warnings[0]);
		EXPECT_TRUE(WarnedWith("' had a parse error"));
	}
	// Through the record: the e-mail keeps its name in the warning and the record stays parsed.
	Common().Clear();
	Reparse<kaDeclEmail>(DECL_EMAIL, "mail_b", "{ text \"plain\" }");
	EXPECT_TRUE(WarnedWith("Email decl 'mail_b' had a parse error"));
	// The record does not take over the failure that Parse returned: its state stays parsed and no
	// default replaces the text.
	EXPECT_EQ(Record(DECL_EMAIL, "mail_b")->GetState(), DECL_STATE_PARSED);
}

TEST_F(DeclPDATest, ALexerErrorFailsTheParse) {
	Start();
	// The faults are a line break inside a string, an escape the lexer does not know, and a string
	// that never closes. The label is the word each type puts at the start of its warning.
	const struct {
		declType_t type;
		const char *name;
		const char *label;
		const char *text;
	} cases[] = {
	    {DECL_PDA, "pda_one", "PDA", "{ name \"broken\n\" }"},
	    {DECL_EMAIL, "mail_b", "Email", "{ subject \"broken\n\" }"},
	    {DECL_EMAIL, "mail_b", "Email", "{ text { \"unknown \\q escape\" } }"},
	    {DECL_VIDEO, "vid_c", "Video", "{ name \"broken\n\" }"},
	    {DECL_AUDIO, "log_b", "Audio", "{ info \"unterminated"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		Common().Clear();
		kaDeclLocal *record = Record(c.type, c.name);
		ASSERT_NE(record, nullptr);
		const int length = static_cast<int>(std::strlen(c.text));
		// Called on the object itself and not through the record, because only this way can the
		// returned value be seen.
		EXPECT_FALSE(record->self->Parse(c.text, length));
		EXPECT_TRUE(WarnedWith(std::string(c.label) + " decl '" + c.name + "' had a parse error"));
		kaStr errors;
		EXPECT_FALSE(record->self->Validate(c.text, length, errors));
		// The same declaration without the fault parses.
		EXPECT_TRUE(record->self->Validate("{ name \"fine\" }", 15, errors));
	}
}

TEST_F(DeclPDATest, ItemsKeepFieldsALaterTextLeavesOut) {
	Start();
	// Looks each one up first so that the file's own text is parsed. The names C, Log B and One
	// checked below come from there, and a reparse of an unparsed declaration would never have
	// read them.
	for (const auto &[type, name] : {std::pair{DECL_VIDEO, "vid_c"}, {DECL_AUDIO, "log_b"}, {DECL_PDA, "pda_one"}}) {
		ASSERT_NE(declManagerLocal.FindType(type, name, false), nullptr) << name;
	}
	const kaDeclEmail *email =
	    Reparse<kaDeclEmail>(DECL_EMAIL, "mail_b", "{ subject \"S1\" date \"D1\" text { \"first\" } }");
	EXPECT_STREQ(email->GetDate(), "D1");
	Reparse<kaDeclEmail>(DECL_EMAIL, "mail_b", "{ subject \"S2\" }");
	EXPECT_STREQ(email->GetSubject(), "S2");
	EXPECT_STREQ(email->GetDate(), "D1");
	// The body is the exception among the e-mail's fields: it is emptied although the date from
	// the earlier text remains.
	EXPECT_STREQ(email->GetBody(), "");

	const kaDeclVideo *video = Reparse<kaDeclVideo>(DECL_VIDEO, "vid_c", "{ info \"I1\" preview \"P1\" }");
	Reparse<kaDeclVideo>(DECL_VIDEO, "vid_c", "{ info \"I2\" }");
	EXPECT_STREQ(video->GetInfo(), "I2");
	EXPECT_STREQ(video->GetPreview(), "P1");
	EXPECT_STREQ(video->GetVideoName(), "C");

	const kaDeclAudio *audio = Reparse<kaDeclAudio>(DECL_AUDIO, "log_b", "{ preview \"P1\" }");
	// Even an empty body clears nothing, so both the preview and the name from the file are still
	// there.
	Reparse<kaDeclAudio>(DECL_AUDIO, "log_b", "{ }");
	EXPECT_STREQ(audio->GetPreview(), "P1");
	EXPECT_STREQ(audio->GetAudioName(), "Log B");

	// The PDA's lists start over; its texts are only overwritten.
	const kaDeclPDA *pda = Reparse<kaDeclPDA>(DECL_PDA, "pda_one", "{ title \"T\" }");
	EXPECT_EQ(pda->GetNumVideos(), 0);
	EXPECT_EQ(pda->GetNumEmails(), 0);
	EXPECT_EQ(pda->GetNumAudios(), 0);
	EXPECT_STREQ(pda->GetPdaName(), "One");
	EXPECT_STREQ(pda->GetTitle(), "T");
}

TEST_F(DeclPDATest, BodiesEndAtTheirBraceOrTheText) {
	Start();
	// In the fifth row icon takes the closing brace as its value, so the body goes on, title is
	// still read, and the second brace ends it.
	const struct {
		const char *text;
		const char *title;
		const char *icon;
	} cases[] = {
	    {"title \"before\" { icon \"i\" }", "", "i"},      // text before the brace is skipped
	    {"{ title \"t\" } icon \"after\"", "t", ""},       // and text after it
	    {"{ unknown tokens 1 2 title \"t\" }", "t", ""},   // other tokens are skipped
	    {"{ title", "", ""},                               // a keyword without a value ends the body
	    {"{ icon } title \"t\" }", "t", "}"},              // a keyword takes whatever follows
	    {"no brace at all title \"t\"", "", ""},
	    {"", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// A new object for each row, because texts outlive a reparse and a title from one row
		// would show in the next.
		kaDecl *scratch = declManagerLocal.AllocateDecl(DECL_PDA);
		kaDeclBase *record = scratch->base;
		// True for every row, even without a brace or any text: in a PDA a missing body is not a
		// parse error.
		EXPECT_TRUE(scratch->Parse(c.text, static_cast<int>(std::strlen(c.text))));
		const kaDeclPDA *pda = static_cast<const kaDeclPDA *>(scratch);
		EXPECT_STREQ(pda->GetTitle(), c.title);
		EXPECT_STREQ(pda->GetIcon(), c.icon);
		scratch->FreeData();
		delete scratch;
		delete record;
	}
}

TEST_F(DeclPDATest, UnknownNamesGetTheDefaultDefinitions) {
	Start();
	// The true asks for a default, so the type's own default text is parsed and supplies the name
	// checked below.
	const kaDeclPDA *pda = static_cast<const kaDeclPDA *>(declManagerLocal.FindType(DECL_PDA, "pda_nobody", true));
	ASSERT_NE(pda, nullptr);
	EXPECT_EQ(pda->GetState(), DECL_STATE_DEFAULTED);
	EXPECT_STREQ(pda->GetPdaName(), "default pda");
	EXPECT_EQ(pda->GetNumVideos(), 0);
	for (const declType_t type : {DECL_EMAIL, DECL_VIDEO, DECL_AUDIO}) {
		const kaDecl *item = declManagerLocal.FindType(type, "item_nobody", true);
		ASSERT_NE(item, nullptr);
		EXPECT_EQ(item->GetState(), DECL_STATE_DEFAULTED) << type;
	}
	// Falling back to the defaults must be silent, unlike a failed parse.
	EXPECT_TRUE(Common().warnings.empty()) << Common().warnings[0];
}

TEST_F(DeclPDATest, ListAndPrintSayTheyAreNotImplemented) {
	Start();
	const struct {
		declType_t type;
		const char *name;
	} cases[] = {{DECL_PDA, "pda_one"}, {DECL_EMAIL, "mail_a"}, {DECL_VIDEO, "vid_a"}, {DECL_AUDIO, "log_a"}};
	for (const auto &c : cases) {
		const kaDecl *decl = declManagerLocal.FindType(c.type, c.name, false);
		ASSERT_NE(decl, nullptr) << c.name;
		// Cleared before each call, so the single line can be matched exactly and belongs to that
		// call.
		Common().Clear();
		decl->List();
		EXPECT_EQ(Common().Output(), "Implement me\n") << c.name;
		Common().Clear();
		decl->Print();
		EXPECT_EQ(Common().Output(), "Implement me\n") << c.name;
	}
}

TEST_F(DeclPDATest, TheyAreNeverWrittenBack) {
	Start();
	for (const declType_t type : {DECL_PDA, DECL_EMAIL, DECL_VIDEO, DECL_AUDIO}) {
		kaDecl *scratch = declManagerLocal.AllocateDecl(type);
		kaDeclBase *record = scratch->base;
		// False means that no text was rebuilt from the object's fields.
		EXPECT_FALSE(scratch->RebuildTextSource()) << type;
		scratch->FreeData();
		delete scratch;
		delete record;
	}
}

// The game module calls the PDA's own operations by slot, after the twelve of every declaration.
TEST(DeclPDASlots, FollowTheDeclarationOperations) {
	// The order of this list is the order the slots must have. A virtual function inserted before
	// or between these would shift the later ones, and a module calling by number would reach the
	// wrong function.
	const int slots[] = {
	    SlotOf(&kaDeclPDA::AddVideo),     SlotOf(&kaDeclPDA::AddAudio),        SlotOf(&kaDeclPDA::AddEmail),
	    SlotOf(&kaDeclPDA::RemoveAddedEmailsAndVideos),
	    SlotOf(&kaDeclPDA::GetNumVideos), SlotOf(&kaDeclPDA::GetNumAudios),    SlotOf(&kaDeclPDA::GetNumEmails),
	    SlotOf(&kaDeclPDA::GetVideoByIndex), SlotOf(&kaDeclPDA::GetAudioByIndex), SlotOf(&kaDeclPDA::GetEmailByIndex),
	    SlotOf(&kaDeclPDA::SetSecurity),
	};
	// Validate holds the base's last slot, so the PDA's own begin at 13 with AddVideo and end at
	// 23 with SetSecurity.
	EXPECT_EQ(SlotOf(&kaDecl::Validate), 12);
	for (size_t i = 0; i < std::size(slots); i++) {
		EXPECT_EQ(slots[i], 13 + static_cast<int>(i)) << i;
	}
	// The overrides take the base's slots.
	EXPECT_EQ(SlotOf(static_cast<bool (kaDeclPDA::*)(const char *, int, bool)>(&kaDeclPDA::Parse)),
	          SlotOf(static_cast<bool (kaDecl::*)(const char *, int, bool)>(&kaDecl::Parse)));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
