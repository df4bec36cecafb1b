/*
 * Checks a page's declared actions, and separately turns a raised action's arguments into request
 * text. The declaration check reports through the caller's list, the encoding through a console
 * warning.
 */
#include "ui/host/RetainedPlayerSetup.h"

#include "engine/common/Common.h"
#include "ui/retained/PlayerSetupRequest.h"
#include "ui/retained/document/Document.h"

bool RetainedUI_CheckPlayerSetupActions(const velmor::ui::Document &document,
                                        std::vector<velmor::ui::Diagnostic> &diagnostics) {
	diagnostics.clear();
	for (const auto &[id, action] : document.Model().actions) {
		// Actions with any other operation pass unchecked, so a document that declares none of
		// these is accepted.
		if (action.operation == "player.setup.apply" && !velmor::ui::ValidPlayerSetupAction(action)) {
			velmor::ui::Diagnose(diagnostics, document.Source(), "/actions/" + velmor::ui::PointerPart(id),
			                     "Malformed Player Setup action declaration", 0);
			return false;
		}
	}
	return true;
}

bool RetainedUI_PlayerSetupRequest(const velmor::ui::ActionInvocation &invocation, std::string &request) {
	std::string payload, error;
	if (!velmor::ui::EncodePlayerSetupRequest(invocation.arguments, payload, error)) {
		common->Warning("retained UI: %s", error.c_str());
		return false;
	}
	// Written only after encoding succeeds, so a failed call leaves the caller's string unchanged.
	request = velmor::ui::PlayerSetupRequestPrefix + payload;
	return true;
}
