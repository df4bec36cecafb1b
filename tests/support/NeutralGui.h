/*
 * Supplies concrete bases for three abstract GUI interfaces, in which setters and notifications do
 * nothing and queries mostly return false, zero, an empty string or null. The objects carry no
 * member data, so their calls may come in any order and nothing set is ever read back. The one
 * chain with logic is the state lookup: the bool, int and float getters go through the string
 * getter, which searches the dictionary from State(). A fake that overrides State() therefore
 * feeds all four getters at once.
 */
#pragma once

#include <cstdlib>

#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

// Bases for the tests' fakes: every operation of the interfaces answers its neutral value, so a
// fake overrides only what its test watches. None of them is known to the real manager.
class NeutralGui : public kaUserInterface {
public:
	const char *Name() const override { return ""; }
	const char *Comment() const override { return ""; }
	bool IsInteractive() const override { return false; }
	void SetInteractive(bool) override {}
	bool IsUniqued() const override { return false; }
	void SetUniqued(bool) override {}
	// Reports a failed load for any path, so a fake whose caller checks the result must override
	// it. Default arguments are taken from the static type of the call, so an override should
	// repeat them if tests call it through the fake's own type.
	bool InitFromFile(const char *, bool = true, bool = true) override { return false; }
	const char *HandleEvent(const sysEvent_s *, int, bool * = nullptr) override { return ""; }
	void HandleNamedEvent(const char *) override {}
	void Redraw(int, bool) override {}
	void DrawCursor() override {}
	// One empty dictionary is shared by all instances. It is a function static, so the returned
	// reference stays valid after the GUI object is gone.
	const kaDict &State() const override {
		static const kaDict empty;
		return empty;
	}
	void DeleteStateVar(const char *) override {}
	// The value is dropped: a later GetStateString for the same key still returns the caller's
	// default unless the fake overrides State().
	void SetStateString(const char *, const char *) override {}
	void SetStateBool(const char *, bool) override {}
	void SetStateInt(const char *, int) override {}
	void SetStateFloat(const char *, float) override {}
	// A missing key returns the caller's own default pointer, so that string must live as long as
	// the result is used.
	const char *GetStateString(const char *name, const char *defaultValue = "") const override {
		const kaKeyValue *kv = State().FindKey(name);
		return kv != nullptr ? kv->Value().c_str() : defaultValue;
	}
	// Truth goes through atoi, so "2" is true, while "0.5" and "true" both become 0 and read as
	// false.
	bool GetStateBool(const char *name, const char *defaultValue = "0") const override {
		return GetStateInt(name, defaultValue) != 0;
	}
	// For a missing key the default text itself is parsed: GetStateInt("x", "7") gives 7. The
	// default must not be null, since atoi would then read it.
	int GetStateInt(const char *name, const char *defaultValue = "0") const override {
		return atoi(GetStateString(name, defaultValue));
	}
	float GetStateFloat(const char *name, const char *defaultValue = "0") const override {
		return static_cast<float>(atof(GetStateString(name, defaultValue)));
	}
	// The string is left untouched along with the false result, so callers may not read it. The
	// other queries here that fill a reference and return false behave the same way.
	bool GetPresentationValue(const char *, kaStr &) const override { return false; }
	bool SetPresentationValue(const char *, const char *, bool) override { return false; }
	bool GetTextInputState(kaRectangle &, float &) const override { return false; }
	void StateChanged(int, bool = false) override {}
	const char *Activate(bool, int) override { return ""; }
	void Trigger(int) override {}
	bool WriteToSaveGame(kaFile *) const override { return false; }
	bool ReadFromSaveGame(kaFile *) override { return false; }
	void SetKeyBindingNames() override {}
	void SetCursor(float, float) override {}
	float CursorX() override { return 0.0f; }
	float CursorY() override { return 0.0f; }
	int GetMaxTextIndex(const char *, const char *, wrapInfo_t &) const override { return 0; }
	// Goes through the virtual Name(), so a fake that overrides only Name() reports the same text
	// as its source file.
	const char *GetSourceFile() const override { return Name(); }
	long GetTimeStamp() const override { return 0; }
	bool Active() const override { return false; }
	bool HasInteractiveOverride() const override { return false; }
	bool IsMenuGui() const override { return false; }
	bool AlwaysThink() const override { return false; }
	void RunTimeEvents(int) override {}
	size_t Size() override { return 0; }
	int NumTransitions() override { return 0; }
	bool DispatchApplicationActions(const char *, bool &) override { return false; }
	const char *PendingApplicationCommand() const override { return ""; }
	bool TakeSessionRequest(const char *, kaStr &) override { return false; }
	bool KeepForLevelLoad() override { return false; }
	// Returns a value-initialised context whatever three numbers are asked for.
	velmor::ui::TextBrokerContext QueryTextContext(uint64_t, uint64_t, uint64_t) override { return {}; }
	bool ApplyTextInput(const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &,
	                    std::string &) override {
		return false;
	}
	bool TakeClipboardRequest(const char *, uiClipboardRequest_t &) override { return false; }
	bool QueryClipboardEditor(uiNumberEditorSnapshot_t &, std::string &) override { return false; }
	bool ReplaceClipboardSelection(const uiNumberEditorTarget_t &, std::string_view, std::string &) override {
		return false;
	}
	bool SetClipboardNotice(const uiNumberEditorTarget_t &, velmor::ui::NumberEditNotice, std::string &) override {
		return false;
	}
	bool PrepareNativeText(const velmor::ui::TextEditorIdentity &) override { return false; }
	// Refuses without filling the barrier or the error string, so a test that prints the error
	// sees whatever it held before. The native text calls below refuse in the same silent way.
	bool AttachNativeText(const velmor::ui::TextEditorIdentity &, velmor::ui::NativeTextIdentity,
	                      velmor::ui::NativeTextEditorBarrier &, std::string &) override {
		return false;
	}
	bool RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &, velmor::ui::NativeTextEditorView &,
	                       std::string &) override {
		return false;
	}
	bool CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &) const override { return false; }
	bool BeginNativeText(const velmor::ui::NativeTextEditorBarrier &, const velmor::ui::NativeTextCollection &,
	                     velmor::ui::NativeTextEditorBarrier &, std::string &) override {
		return false;
	}
	bool ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &, const velmor::ui::NativeTextOffer &,
	                     velmor::ui::NativeTextEditorReceipt &, std::string &) override {
		return false;
	}
	bool CompleteNativeText(const velmor::ui::NativeTextEditorBarrier &, const velmor::ui::NativeTextCollection &,
	                        velmor::ui::NativeTextEditorBarrier &, std::string &) override {
		return false;
	}
	// The null handle means there is nothing to pass on to PublishNativeTextSettlement, which
	// takes a reference; a caller has to check the handle before dereferencing it.
	velmor::ui::Interaction::NativeSettlementHandle
	PrepareNativeTextSettlement(const velmor::ui::NativeTextEditorBarrier &, std::string &) override {
		return nullptr;
	}
	bool PublishNativeTextSettlement(velmor::ui::Interaction::NativeSettlement &,
	                                 velmor::ui::NativeTextEditorReceipt &) override {
		return false;
	}
	// The answer is 2 for any identity, not zero like the other integer queries. A fake that keeps
	// track of attached native text has to override this together with the attach and retire
	// calls.
	int QueryNativeTextPresence(velmor::ui::NativeTextIdentity, const velmor::ui::TextEditorIdentity &) const override {
		return 2;
	}
	bool RetireNativeTextExact(velmor::ui::NativeTextIdentity, const velmor::ui::TextEditorIdentity &) override {
		return false;
	}
	void ReadFromDemoFile(kaDemoFile *) override {}
	void WriteToDemoFile(kaDemoFile *) override {}
};

// Hands out no GUI and no list, and its release calls do nothing. A fake that overrides Alloc or
// AllocListGUI must therefore also arrange for what it creates to be freed.
class NeutralUiManager : public kaUserInterfaceManager {
public:
	void Init() override {}
	void Shutdown() override {}
	void Touch(const char *) override {}
	void WritePrecacheCommands(kaFile *) override {}
	void SetSize(float, float) override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	bool DrawHudPrimitives(const char *, const kaList<uiHudPrimitive_t> &) override { return false; }
	void Reload(bool) override {}
	void ListGuis() const override {}
	bool CheckGui(const char *) const override { return false; }
	kaUserInterface *Alloc() const override { return nullptr; }
	void DeAlloc(kaUserInterface *) override {}
	kaUserInterface *FindGui(const char *, bool = false, bool = false, bool = false) override { return nullptr; }
	kaListGUI *AllocListGUI() const override { return nullptr; }
	void FreeListGUI(kaListGUI *) override {}
	void RunAlwaysThinkGUIs(int) override {}
	void RegisterIcon(const char *, const char *, int, int, int, int) override {}
	// The list is left as the caller passed it, neither cleared nor extended.
	void BuildHudText(const char *, float, float, float, kaList<uiHudPrimitive_t> &) override {}
	void PrecacheHudPrimitives(const char *) override {}
	kaUserInterface *FindDemoGui(const char *) override { return nullptr; }
};

class NeutralListGUI : public kaListGUI {
public:
	void Config(kaUserInterface *, const char *) override {}
	bool Del(int) override { return false; }
	void Clear() override {}
	int Num() override { return 0; }
	// Writes an empty string before returning -1, so a caller that reads the buffer without
	// checking the result finds terminated text. The guard permits a null buffer or a size of
	// zero, where not even the terminator would fit.
	int GetSelection(char *s, int size, int = 0) const override {
		if (s != nullptr && size > 0) {
			s[0] = '\0';
		}
		return -1;
	}
	void SetSelection(int) override {}
	int GetNumSelections() override { return 0; }
	bool IsConfigured() const override { return false; }
	void SetStateChanges(bool) override {}
	void Shutdown() override {}
};
