// The core's file and system back ends over the recording host: whole-file reads and seeks, the
// translation answer, "material:" paths, and which view's problem flag a core message raises.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/runtime/BackEnds.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;
using velmor::ui::detail::ServicesBinding;

// One scenario per row, run against a freshly opened handle, so the position a check leaves behind
// cannot affect the next row.
struct FileCase {
	const char *name;
	std::function<void(Rml::FileInterface &files, Rml::FileHandle file)> check;
};

TEST(RetainedRuntimeFiles, ReadAndSeekStayInsideTheFile) {
	const FileCase cases[] = {
	    {"a read past the end returns the rest, then nothing",
	     [](Rml::FileInterface &files, Rml::FileHandle file) {
		     // The buffer is larger than the six-byte file: the first read is cut to 6, the second
		     // finds nothing left and returns 0, and the position stays at 6 instead of moving on
		     // by the requested size.
		     char buffer[10] = {};
		     EXPECT_EQ(files.Read(buffer, 10, file), 6u);
		     EXPECT_EQ(std::string(buffer, 6), "abcdef");
		     EXPECT_EQ(files.Read(buffer, 10, file), 0u);
		     EXPECT_EQ(files.Tell(file), 6u);
	     }},
	    {"seeks from the end, a bad origin and a climb past the start",
	     [](Rml::FileInterface &files, Rml::FileHandle file) {
		     EXPECT_TRUE(files.Seek(file, 0, SEEK_END));
		     EXPECT_EQ(files.Tell(file), 6u);
		     // Position 5 is the baseline for the refused seeks below. Each of them must leave it
		     // alone, which the single Tell after them checks.
		     ASSERT_TRUE(files.Seek(file, 5, SEEK_SET));
		     // One past the end is 6 + 1 = 7, outside the file, while the end itself (offset 0
		     // above) is a valid position.
		     EXPECT_FALSE(files.Seek(file, 1, SEEK_END));
		     EXPECT_FALSE(files.Seek(file, 0, 3));
		     // From position 5 this would land on -2. The two extreme offsets that follow cover
		     // the arithmetic: 5 + LONG_MAX does not fit in a long, so the range has to be checked
		     // without first forming that sum.
		     EXPECT_FALSE(files.Seek(file, -7, SEEK_CUR));
		     EXPECT_FALSE(files.Seek(file, LONG_MIN, SEEK_CUR));
		     EXPECT_FALSE(files.Seek(file, LONG_MAX, SEEK_CUR));
		     EXPECT_EQ(files.Tell(file), 5u);
		     EXPECT_TRUE(files.Seek(file, -5, SEEK_CUR));
		     EXPECT_EQ(files.Tell(file), 0u);
		     // 6 - 2 = 4, so a four-byte read gets only the last two characters.
		     EXPECT_TRUE(files.Seek(file, -2, SEEK_END));
		     char buffer[4] = {};
		     EXPECT_EQ(files.Read(buffer, 4, file), 2u);
		     EXPECT_EQ(std::string(buffer, 2), "ef");
	     }},
	    {"the core's own length and whole-file load",
	     [](Rml::FileInterface &files, Rml::FileHandle file) {
		     EXPECT_EQ(files.Length(file), 6u);
		     std::string content;
		     // LoadFile takes a path and not the handle, so it has to work while the handle opened
		     // by the loop is still open on the same file.
		     EXPECT_TRUE(files.LoadFile("guis/six.rml", content));
		     EXPECT_EQ(content, "abcdef");
	     }},
	};
	for (const FileCase &c : cases) {
		SCOPED_TRACE(c.name);
		RecordingRetainedHost host;
		host.files["guis/six.rml"] = "abcdef";
		const std::unique_ptr<Rml::FileInterface> files = velmor::ui::detail::CreateFiles(host);
		const Rml::FileHandle file = files->Open("guis/six.rml");
		ASSERT_NE(file, 0u);
		c.check(*files, file);
		files->Close(file);
		// Zero is what Open returns on failure, so closing it has to be harmless.
		files->Close(0);
	}
}

TEST(RetainedRuntimeFiles, ARefusedPathOpensNothingAndLogsNothing) {
	RecordingRetainedHost host;
	const std::unique_ptr<Rml::FileInterface> files = velmor::ui::detail::CreateFiles(host);
	EXPECT_EQ(files->Open("../outside.rml"), 0u);
	// Comparing the whole call list proves that the host was asked exactly once, with the path
	// passed on unchanged, and that nothing else was tried after the refusal.
	EXPECT_EQ(host.calls, std::vector<std::string>{"ReadFile ../outside.rml"});
	EXPECT_TRUE(host.logs.empty());
}

TEST(RetainedRuntimeFiles, TranslationAndPathJoining) {
	RecordingRetainedHost host;
	const std::unique_ptr<Rml::SystemInterface> system = velmor::ui::detail::CreateSystem(host);
	// The old text makes sure the output is replaced even when nothing is translated. The return
	// value is the number of translations: 0 for plain text, 1 for a "#str_" key.
	std::string out = "stale";
	EXPECT_EQ(system->TranslateString(out, "plain"), 0);
	EXPECT_EQ(out, "plain");
	EXPECT_EQ(system->TranslateString(out, "#str_menu"), 1);
	EXPECT_EQ(out, "T(menu)");

	struct JoinCase {
		const char *path;
		const char *expected;
	};
	// The prefix counts only with its colon, so "materials/" and "material/" are ordinary paths
	// joined to the document's folder. In the last row the first ".." cancels "guis" and the
	// second has nothing left to climb, which leaves "x.png".
	const JoinCase joins[] = {
	    {"material:", ""},
	    {"material:gui/x", "gui/x"},
	    {"materials/x.png", "guis/materials/x.png"},
	    {"material/x.png", "guis/material/x.png"},
	    {"../../x.png", "x.png"},
	};
	for (const JoinCase &join : joins) {
		SCOPED_TRACE(join.path);
		std::string joined = "stale";
		system->JoinPath(joined, "guis/a.rui", join.path);
		EXPECT_EQ(joined, join.expected);
	}
}

// The system back end is the core's once a view has initialised; its flag and clock are the bound
// view's.
class RetainedRuntimeSystem : public testing::Test {
protected:
	// The system interface is fetched only after both views have initialised. The two clocks get
	// different values so that a reading of GetElapsedTime tells which view is bound.
	void SetUp() override {
		ASSERT_TRUE(a.Initialize());
		ASSERT_TRUE(b.Initialize());
		system = Rml::GetSystemInterface();
		ASSERT_NE(system, nullptr);
		A().now = 2.5;
		B().now = 7.0;
	}

	velmor::ui::Runtime::Impl &A() { return RuntimeTestAccess::Impl(a); }
	velmor::ui::Runtime::Impl &B() { return RuntimeTestAccess::Impl(b); }
	// Taken from the first view but used to bind either one; the tests rely on both views working
	// through the same services.
	velmor::ui::detail::Services &Shared() { return *A().services; }

	// Declared before the views because members are destroyed in reverse order, so the host
	// outlives both runtimes that refer to it.
	RecordingRetainedHost host;
	Runtime a{host};
	Runtime b{host};
	Rml::SystemInterface *system = nullptr;
};

TEST_F(RetainedRuntimeSystem, ANestedBindingRaisesOnlyTheInnermostFlagAndRestoresTheOuter) {
	// Both views are strict, so a flag that stays at 0 can only be explained by the binding and
	// not by the view's own setting.
	A().strict = 1;
	B().strict = 1;
	{
		ServicesBinding prepare(Shared(), A());
		EXPECT_EQ(system->GetElapsedTime(), 2.5);
		{
			ServicesBinding frame(Shared(), B());
			EXPECT_EQ(system->GetElapsedTime(), 7.0);
			EXPECT_TRUE(system->LogMessage(Rml::Log::LT_WARNING, "inner warning"));
			EXPECT_EQ(B().problem, 1);
			EXPECT_EQ(A().problem, 0);
		}
		// The inner binding has ended with its scope, so the clock reads 2.5 again and the next
		// error is charged to the outer view.
		EXPECT_EQ(system->GetElapsedTime(), 2.5);
		EXPECT_TRUE(system->LogMessage(Rml::Log::LT_ERROR, "outer error"));
		EXPECT_EQ(A().problem, 1);
	}
	EXPECT_EQ(host.logs.size(), 2u);
	EXPECT_EQ(host.Logged("inner warning"), 1);
	EXPECT_TRUE(host.logs[0].serious);
	// With no operation under way the clock keeps its last value and nothing is flagged.
	B().problem = 0;
	A().problem = 0;
	// Both views are still strict here, so the zero sum comes from the missing binding alone.
	system->LogMessage(Rml::Log::LT_ASSERT, "unbound");
	EXPECT_EQ(A().problem + B().problem, 0);
}

TEST_F(RetainedRuntimeSystem, AViewThatIsNotStrictRaisesNothing) {
	ServicesBinding frame(Shared(), B());
	// Strictness decides only whether the view is flagged; the host still receives the line marked
	// as serious.
	system->LogMessage(Rml::Log::LT_ERROR, "not strict");
	EXPECT_EQ(B().problem, 0);
	EXPECT_TRUE(host.logs.back().serious);
}

TEST_F(RetainedRuntimeSystem, AWarningFromAnotherThreadRaisesNoFlag) {
	B().strict = 1;
	ServicesBinding frame(Shared(), B());
	bool answered = false;
	// The binding stays in place on the test's own thread while the message comes from another.
	// Joining before the checks makes it well defined to read the captured bool and the host's
	// log.
	std::thread other([&] { answered = system->LogMessage(Rml::Log::LT_WARNING, "elsewhere"); });
	other.join();
	EXPECT_TRUE(answered);
	EXPECT_EQ(B().problem, 0);
	ASSERT_EQ(host.Logged("elsewhere"), 1);
	EXPECT_TRUE(host.logs.back().serious);
}

TEST_F(RetainedRuntimeSystem, InfoAndDebugMessagesAreNotSerious) {
	B().strict = 1;
	ServicesBinding frame(Shared(), B());
	// LT_ALWAYS belongs with the quiet types: it is neither marked serious nor able to flag a
	// strict view.
	for (const Rml::Log::Type type : {Rml::Log::LT_INFO, Rml::Log::LT_DEBUG, Rml::Log::LT_ALWAYS}) {
		system->LogMessage(type, "note");
		EXPECT_FALSE(host.logs.back().serious);
	}
	EXPECT_EQ(B().problem, 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
