#pragma once

#include <cstdint>
#include <string>

#include "ui/retained/text/TextRecords.h"

class kaUserInterface;
class kaStr;

// The records the GUIs and the manager exchange for application actions, clipboard requests and
// text delivery, and the free functions over the one manager.

// The number field a clipboard request is for. The owner values say where the field lives, as the
// GUI reports it: the manager compares them and never reads them otherwise.
struct uiNumberEditorTarget_t {
	uint64_t owner[3] = {};
	std::string control;
	velmor::ui::NumberEditIdentity edit;

	bool operator==(const uiNumberEditorTarget_t &) const = default;
};

// operation: 0 copy, 1 cut, 2 paste; any other value is ignored.
struct uiClipboardRequest_t {
	int operation = 0;
	uiNumberEditorTarget_t target;
};

// The number editor a GUI currently edits, as its clipboard editor query reports it.
struct uiNumberEditorSnapshot_t {
	uiNumberEditorTarget_t target;
	velmor::ui::NumberClipboardView view;
};

// status: 2 refused or failed (see error); 1 applied and the editor still carries the delivery's
// revision; 0 applied otherwise. context is the GUI's text context read after the application, all
// zero when the delivery was refused before it or the GUI was lost.
struct uiTextDeliveryResult_t {
	int status = 2;
	velmor::ui::TextBrokerContext context;
	std::string error;
};

// Called once for each pending application command a pump collected.
typedef void (*uiApplicationActionCallback_t)(kaUserInterface *gui, const char *command, void *userData);

void UI_PumpApplicationActions(uiApplicationActionCallback_t callback, void *userData, kaUserInterface *onlyGui);
bool UI_DispatchApplicationActions(kaUserInterface *gui, const char *actions, bool &dismissed);
bool UI_TakeSessionRequest(kaUserInterface *gui, const char *command, kaStr &request);
velmor::ui::TextBrokerContext UI_QueryTextContext(kaUserInterface *gui, uint64_t firstKey, uint64_t secondKey);
uiTextDeliveryResult_t UI_DeliverTextInput(kaUserInterface *gui, uint64_t firstKey, uint64_t secondKey,
                                           const velmor::ui::TextBrokerContext &context,
                                           const velmor::ui::TextBrokerDelivery &delivery);
