// The back-end interfaces' defaults: path joining, whole-file loading, and the slot order of their
// operations, which back ends built against the interfaces rely on.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/RmlRecordingBackEnd.h"
#include "support/SlotOf.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Core.h"

namespace VELMOR_FILE_SCOPE {

// Calls the interfaces' own default code directly and checks what back ends inherit from it or
// depend on. Path joining runs through a table of cases, while loading and length run on an
// in-memory recording file interface that can be told to report a wrong length and that counts
// open handles. The last part compares the virtual slot of each listed operation with its place in
// a list, so reordering a declaration in an interface fails here.
TEST(RmlSystemInterface, JoinPathResolvesAgainstTheDocumentFolderAndStaysInsideTheRoot) {
	struct Case {
		const char *document, *path, *joined;
	};
	// The document's last part is dropped and the path is applied to the folder left over. For
	// "ui/m.rml" and "../../x" the folder is "ui", the first ".." removes it, the second finds
	// nothing to remove, and "x" remains. A leading slash starts from the root instead,
	// backslashes count as slashes, and empty or "." parts vanish.
	const Case cases[] = {
	    {"ui/m.rml", "img/a.tga", "ui/img/a.tga"},
	    {"ui/m.rml", "/gfx/a.tga", "gfx/a.tga"},
	    {"ui/m.rml", "../../x", "x"},
	    {"", "a/./b", "a/b"},
	    {"ui/menus/m.rml", "../img/a.tga", "ui/img/a.tga"},
	    {"ui/m.rml", "/../../etc/passwd", "etc/passwd"},
	    {"m.rml", "a//b/", "a/b"},
	    {"ui\\m.rml", "img\\a.tga", "ui/img/a.tga"},
	    {"ui/m.rml", "", "ui"},
	    {"ui/m.rml", "..", ""},
	};
	Rml::SystemInterface system;
	for (const Case &c : cases) {
		// Filled beforehand so that a result appended to the old value, or not written at all,
		// shows up.
		std::string joined = "stale";
		system.JoinPath(joined, c.document, c.path);
		EXPECT_EQ(joined, c.joined) << c.document << " + " << c.path;
	}
}

TEST(RmlSystemInterface, DefaultsTranslateToACopy) {
	Rml::SystemInterface system;
	std::string translated;
	// The 0 goes with text that is passed through unchanged.
	EXPECT_EQ(system.TranslateString(translated, "#str_1"), 0);
	EXPECT_EQ(translated, "#str_1");
	EXPECT_TRUE(system.LogMessage(Rml::Log::LT_INFO, "default log"));
}

// The log goes to the installed system interface; set and cleared here.
class RmlFileInterface : public ::testing::Test {
protected:
	// The library is not initialised here; the file interface is called directly and needs only
	// somewhere for its log messages to go.
	void SetUp() override {
		Rml::Shutdown();
		Rml::SetSystemInterface(&system);
		// 16 bytes long, a number the length test below relies on.
		files.files["ui/m.rml"] = "<rml>hello</rml>";
		files.files["empty"] = "";
	}
	void TearDown() override { Rml::Shutdown(); }

	rmlTest::RecordingSystemInterface system;
	rmlTest::RecordingFileInterface files;
};

TEST_F(RmlFileInterface, LoadFileReadsWhatTheFileHoldsWhateverItsLengthSays) {
	struct Case {
		const char *what;
		size_t reportedLength;
	};
	// A reportedLength of 0 stands for the true length. Against the 16 bytes held, 3 would cut the
	// data short and 4096 would leave a padded tail if the reported length were trusted.
	for (const Case &c : {Case{"true length", 0}, Case{"length too small", 3}, Case{"length too large", 4096}}) {
		SCOPED_TRACE(c.what);
		files.reportedLength = c.reportedLength;
		std::string data = "stale";
		EXPECT_TRUE(files.LoadFile("ui/m.rml", data));
		EXPECT_EQ(data, "<rml>hello</rml>");
		// The handle must be closed again whichever length was reported.
		EXPECT_EQ(files.openCount, 0);
	}
	files.reportedLength = 0;
	std::string data = "stale";
	EXPECT_TRUE(files.LoadFile("empty", data));
	EXPECT_EQ(data, "");
	data = "stale";
	// A missing file differs from an empty one only in the return value, since both leave the
	// string empty. Neither logs anything, as the message count below shows.
	EXPECT_FALSE(files.LoadFile("missing", data));
	EXPECT_EQ(data, "");
	EXPECT_EQ(system.messages.size(), 0u);
}

TEST_F(RmlFileInterface, LoadFileRefusesALengthOverTheCap) {
	// The file still holds 16 bytes, so the refusal rests on the reported length alone. It must
	// still close the handle and clear the old data.
	files.reportedLength = Rml::FileInterface::maxLoadFileBytes + 1;
	std::string data = "stale";
	EXPECT_FALSE(files.LoadFile("ui/m.rml", data));
	EXPECT_EQ(data, "");
	EXPECT_EQ(files.openCount, 0);
	EXPECT_EQ(system.Count(Rml::Log::LT_WARNING), 1);
	// A length of the cap itself is still read.
	files.reportedLength = Rml::FileInterface::maxLoadFileBytes;
	EXPECT_TRUE(files.LoadFile("ui/m.rml", data));
	EXPECT_EQ(data, "<rml>hello</rml>");
}

TEST_F(RmlFileInterface, DefaultLengthLeavesThePositionWhereItWas) {
	const Rml::FileHandle file = files.Open("ui/m.rml");
	ASSERT_NE(file, 0u);
	// Starting from position 4 shows both that the whole 16 bytes are counted, not the 12
	// remaining, and that the position is put back.
	ASSERT_TRUE(files.Seek(file, 4, SEEK_SET));
	// The qualified name bypasses virtual dispatch, so the base class's version runs even if the
	// recording class overrides it.
	EXPECT_EQ(files.Rml::FileInterface::Length(file), 16u);
	EXPECT_EQ(files.Tell(file), 4u);
	files.Close(file);
}

struct SlotCase {
	const char *name;
	int slot;
};

// Entries must be listed in declaration order with none left out. If an operation were inserted
// after the one in slot 2, the next entry would report 4 where 3 is expected, and all later ones
// would fail as well. An operation added after the last entry goes unnoticed until it is listed.
void ExpectSlotsInOrder(const std::vector<SlotCase> &slots) {
	// Slots 0 and 1 are the virtual destructor's.
	int expected = 2;
	for (const SlotCase &s : slots) {
		EXPECT_EQ(s.slot, expected++) << s.name;
	}
}

TEST(RmlInterfaces, OperationsKeepTheirSlotOrder) {
	using R = Rml::RenderInterface;
	// 21 operations, slots 2 to 22.
	ExpectSlotsInOrder({
	    {"CompileGeometry", SlotOf(&R::CompileGeometry)},
	    {"RenderGeometry", SlotOf(&R::RenderGeometry)},
	    {"ReleaseGeometry", SlotOf(&R::ReleaseGeometry)},
	    {"LoadTexture", SlotOf(&R::LoadTexture)},
	    {"GenerateTexture", SlotOf(&R::GenerateTexture)},
	    {"ReleaseTexture", SlotOf(&R::ReleaseTexture)},
	    {"EnableScissorRegion", SlotOf(&R::EnableScissorRegion)},
	    {"SetScissorRegion", SlotOf(&R::SetScissorRegion)},
	    {"EnableClipMask", SlotOf(&R::EnableClipMask)},
	    {"RenderToClipMask", SlotOf(&R::RenderToClipMask)},
	    {"SetTransform", SlotOf(&R::SetTransform)},
	    {"PushLayer", SlotOf(&R::PushLayer)},
	    {"CompositeLayers", SlotOf(&R::CompositeLayers)},
	    {"PopLayer", SlotOf(&R::PopLayer)},
	    {"SaveLayerAsTexture", SlotOf(&R::SaveLayerAsTexture)},
	    {"SaveLayerAsMaskImage", SlotOf(&R::SaveLayerAsMaskImage)},
	    {"CompileFilter", SlotOf(&R::CompileFilter)},
	    {"ReleaseFilter", SlotOf(&R::ReleaseFilter)},
	    {"CompileShader", SlotOf(&R::CompileShader)},
	    {"RenderShader", SlotOf(&R::RenderShader)},
	    {"ReleaseShader", SlotOf(&R::ReleaseShader)},
	});
	using F = Rml::FileInterface;
	// Length and LoadFile have defaults but are still virtual, so they hold slots 7 and 8.
	ExpectSlotsInOrder({
	    {"Open", SlotOf(&F::Open)},
	    {"Close", SlotOf(&F::Close)},
	    {"Read", SlotOf(&F::Read)},
	    {"Seek", SlotOf(&F::Seek)},
	    {"Tell", SlotOf(&F::Tell)},
	    {"Length", SlotOf(&F::Length)},
	    {"LoadFile", SlotOf(&F::LoadFile)},
	});
	using S = Rml::SystemInterface;
	ExpectSlotsInOrder({
	    {"GetElapsedTime", SlotOf(&S::GetElapsedTime)},
	    {"TranslateString", SlotOf(&S::TranslateString)},
	    {"JoinPath", SlotOf(&S::JoinPath)},
	    {"LogMessage", SlotOf(&S::LogMessage)},
	    {"SetMouseCursor", SlotOf(&S::SetMouseCursor)},
	    {"SetClipboardText", SlotOf(&S::SetClipboardText)},
	    {"GetClipboardText", SlotOf(&S::GetClipboardText)},
	    {"ActivateKeyboard", SlotOf(&S::ActivateKeyboard)},
	    {"DeactivateKeyboard", SlotOf(&S::DeactivateKeyboard)},
	});
	using E = Rml::FontEngineInterface;
	// LoadFontFace is overloaded, and its address is ambiguous without a cast naming the exact
	// signature. Each overload has its own slot, here 4, 5 and 6, so their order among themselves
	// matters too.
	ExpectSlotsInOrder({
	    {"Initialize", SlotOf(&E::Initialize)},
	    {"Shutdown", SlotOf(&E::Shutdown)},
	    {"LoadFontFace(file)",
	     SlotOf(static_cast<bool (E::*)(const Rml::String &, bool, Rml::Style::FontWeight)>(&E::LoadFontFace))},
	    {"LoadFontFace(file, index)",
	     SlotOf(static_cast<bool (E::*)(const Rml::String &, int, bool, Rml::Style::FontWeight)>(&E::LoadFontFace))},
	    {"LoadFontFace(data)",
	     SlotOf(static_cast<bool (E::*)(Rml::Span<const Rml::byte>, int, const Rml::String &, Rml::Style::FontStyle,
	                                    Rml::Style::FontWeight, bool)>(&E::LoadFontFace))},
	    {"GetFontFaceHandle", SlotOf(&E::GetFontFaceHandle)},
	    {"PrepareFontEffects", SlotOf(&E::PrepareFontEffects)},
	    {"GetFontMetrics", SlotOf(&E::GetFontMetrics)},
	    {"GetStringWidth", SlotOf(&E::GetStringWidth)},
	    {"GenerateString", SlotOf(&E::GenerateString)},
	    {"GetVersion", SlotOf(&E::GetVersion)},
	    {"ReleaseFontResources", SlotOf(&E::ReleaseFontResources)},
	});
}

} // namespace VELMOR_FILE_SCOPE
