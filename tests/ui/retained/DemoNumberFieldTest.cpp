// The demo widgets page's sensitivity and name fields edited through the runtime, as the engine
// host drives them: begin, type, commit, and the value written back settling the edit.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Diagnostic;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;

// The whole life of one edit: the commit only queues an action for the host, and the field settles
// once the state is written and that action's serial is acknowledged.
TEST(DemoNumberField, TypedTextIsCommittedAndTheWrittenValueSettlesTheEdit) {
	RecordingRetainedHost host;
	Runtime view{host};
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	ASSERT_TRUE(document.Load(ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"),
	                          diagnostics));
	ASSERT_TRUE(view.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
	ASSERT_TRUE(view.Layout(velmor::ui::Viewport(), 1.0));
	ASSERT_TRUE(view.FocusControl("number", 1.0));
	std::string error;
	ASSERT_TRUE(view.BeginNumberEdit("number", error, 1.0)) << error;
	// Looks the identity up at every use, so each input and the commit name the edit as it stands
	// at that moment. Both optionals are dereferenced unchecked, so call this only while the edit
	// is open.
	const auto identity = [&view] { return view.GetWidgetState("number")->number->identity; };
	const auto widget = view.GetWidgetState("number");
	ASSERT_TRUE(widget.has_value() && widget->numberOpen && widget->number.has_value());
	EXPECT_EQ(widget->number->text, "3.00");
	// One event per character, as typing delivers them. The first one replaces the opening text:
	// the result is "2.5" and not "3.002.5".
	for (const char *c : {"2", ".", "5"}) {
		velmor::ui::TextInputEvent event;
		event.text = c;
		ASSERT_TRUE(view.ApplyNumberInput("number", identity(), event, error, 1.0)) << error;
	}
	EXPECT_EQ(view.GetWidgetState("number")->number->text, "2.5");
	ASSERT_TRUE(view.CommitNumberEdit("number", identity(), error, 1.0)) << error;
	const std::vector<velmor::ui::ControlAction> actions = view.TakeActions();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_TRUE(view.CanDispatchControlAction(actions[0], 1.0));
	// The host's part, in this order: the new value is in the state before the proposal is
	// acknowledged. The field then shows 2.5 as "2.50", with two decimals again.
	ASSERT_TRUE(view.SetState({{"ui.sensitivity", velmor::ui::StateValue(2.5)}}, error, 1.0)) << error;
	ASSERT_TRUE(view.AcknowledgeControlProposal("number", actions[0].serial, true));
	const auto settled = view.GetWidgetState("number");
	ASSERT_TRUE(settled.has_value() && settled->number.has_value());
	EXPECT_EQ(settled->number->text, "2.50");
	EXPECT_TRUE(settled->numberOpen) << "the edit goes on from the new value";
	EXPECT_FALSE(settled->number->committing);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
