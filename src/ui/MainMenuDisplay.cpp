#include "ui/MainMenuDisplay.h"

#include "engine/common/Common.h"
#include "lib/dict/LangDict.h"
#include "ui/UserInterface.h"

void PopulateMainMenuDisplayChoices(kaUserInterface *gui) {
	if (gui == nullptr) {
		return;
	}
	const kaLangDict *language = common != nullptr ? common->GetLanguageDict() : nullptr;
	gui->SetStateString("display_names", language != nullptr ? language->GetString("#str_229914") : "#str_229914");
	gui->SetStateString("display_values", "-1");
	gui->SetStateInt("display_count", 0);
	SetMainMenuVideoGuiVars(gui);
}

// The main menu's video options come with the menus; until then there are none to set.
void SetMainMenuVideoGuiVars(kaUserInterface *) {}
