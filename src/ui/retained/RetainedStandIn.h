/*
 * Answers the managed GUI interface with fixed results, except for a state dictionary and two
 * flags. The setters turn each value into text in that dictionary and the getters parse it back,
 * so a key may be written as one type and read as another. Drawing, named events, triggers and
 * demo calls do nothing.
 */
#pragma once

// Stand-in for the retained GUI over a ".rui" document until the retained UI runtime lands: it
// never loads, so FindGui of a ".rui" path gives null and a deferred GUI naming one keeps recording.

#include "lib/strings/Str.h"
#include "ui/manager/UserInterfaceManaged.h"

class kaUserInterfaceRetained : public kaUserInterfaceManaged {
public:
	explicit kaUserInterfaceRetained(bool managed);
	~kaUserInterfaceRetained() override;

	const char *Name() const override { return source.c_str(); }
	const char *Comment() const override { return ""; }
	bool IsInteractive() const override { return true; }
	// The argument is ignored, so IsInteractive stays true whatever is set.
	void SetInteractive(bool) override {}
	bool IsUniqued() const override { return uniqued; }
	void SetUniqued(bool value) override { uniqued = value; }
	bool InitFromFile(const char *path, bool rebuild = true, bool cache = true) override;
	const char *HandleEvent(const sysEvent_s *, int, bool *updateVisuals = nullptr) override;
	void HandleNamedEvent(const char *) override {}
	void Redraw(int, bool) override {}
	void DrawCursor() override {}
	// Refers to the live dictionary, so later setter calls show through it; it must not outlive
	// this object.
	const kaDict &State() const override { return state; }
	void DeleteStateVar(const char *name) override { state.Delete(name); }
	void SetStateString(const char *name, const char *value) override { state.Set(name, value); }
	// Stored as a digit because GetStateBool parses a base-10 integer; the word "true" would read
	// back as false.
	void SetStateBool(const char *name, bool value) override { state.Set(name, value ? "1" : "0"); }
	void SetStateInt(const char *name, int value) override { state.Set(name, va("%i", value)); }
	// Six decimals are kept: 2.75 becomes "2.750000", which GetStateInt reads as 2, while
	// 0.0000001 becomes "0.000000" and reads back as 0.
	void SetStateFloat(const char *name, float value) override { state.Set(name, va("%f", value)); }
	const char *GetStateString(const char *name, const char *defaultValue = "") const override;
	// The "0" defaults make a missing key read as false or zero.
	bool GetStateBool(const char *name, const char *defaultValue = "0") const override;
	int GetStateInt(const char *name, const char *defaultValue = "0") const override;
	float GetStateFloat(const char *name, const char *defaultValue = "0") const override;
	bool GetPresentationValue(const char *, kaStr &) const override { return false; }
	bool SetPresentationValue(const char *, const char *, bool) override { return false; }
	bool GetTextInputState(kaRectangle &, float &) const override { return false; }
	void StateChanged(int, bool) override {}
	// Only records the flag that Active returns. The result is an empty string, not null, so a
	// caller can read it without a test.
	const char *Activate(bool activate, int) override {
		active = activate;
		return "";
	}
	void Trigger(int) override {}
	// Both save game calls return false and leave the file alone, so state is neither saved nor
	// restored here.
	bool WriteToSaveGame(kaFile *) const override { return false; }
	bool ReadFromSaveGame(kaFile *) override { return false; }
	void SetKeyBindingNames() override {}
	void SetCursor(float, float) override {}
	float CursorX() override { return 0.0f; }
	float CursorY() override { return 0.0f; }
	int GetMaxTextIndex(const char *, const char *, wrapInfo_t &) const override { return 0; }
	const char *GetSourceFile() const override { return source.c_str(); }
	long GetTimeStamp() const override { return 0; }
	bool Active() const override { return active; }
	bool IsMenuGui() const override { return false; }
	bool AlwaysThink() const override { return false; }
	void RunTimeEvents(int) override {}
	// Adds what the dictionary has allocated, which sizeof cannot see.
	size_t Size() override { return sizeof(*this) + state.Allocated(); }
	int NumTransitions() override { return 0; }
	void ReadFromDemoFile(kaDemoFile *) override {}
	void WriteToDemoFile(kaDemoFile *) override {}

private:
	kaStr source;
	kaDict state;
	bool uniqued;
	bool active;
};
