#pragma once

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "ui/Rectangle.h"

class kaDict;
class kaKeyValue;
class kaFile;
class kaMaterial;
class kaWindow;

// The "gui::" prefix that binds a variable to its interface's state.
const int VAR_GUIPREFIX_LEN = 5;

// The longest text a variable record carries.
const int WINVAR_MAX_SAVED_STRING = 65536;

/*
==============================================================
	kaWinVar: one named, typed value of a GUI window. Bound to the state
	dictionary of the window's interface, it follows the key its name gives,
	resolved at every use ("*slot" reads the key stored under slot), and
	writes its text form there whenever it is set.
==============================================================
*/
class kaWinVar {
public:
	kaWinVar();
	virtual ~kaWinVar();

	// "gui::key" binds the variable to key of the window's interface; any other text is the value.
	virtual void Init(const char *text, kaWindow *win) = 0;
	virtual void Set(const char *text) = 0;
	// Reads the bound key again.
	virtual void Update() = 0;
	// Numeric kinds return a rotating buffer of va: copy it to keep it.
	virtual const char *c_str() const = 0;
	virtual int Size();
	virtual void WriteToSaveGame(kaFile *savefile) = 0;
	virtual bool IsFinite() const { return true; }
	virtual void SanitizeNonFinite() {}
	virtual void ReadFromSaveGame(kaFile *savefile) = 0;
	// The value as one number for expressions.
	virtual float x() const = 0;

	kaWinVar(const kaWinVar &) = delete;
	kaWinVar &operator=(const kaWinVar &) = delete;

	void SetName(const char *newName);
	const char *GetName() const { return name; }
	void SetGuiInfo(kaDict *dict, const char *newName);
	kaDict *GetDict() const { return guiDict; }
	bool NeedsUpdate() const { return guiDict != nullptr; }
	bool GetEval() const { return eval; }
	void SetEval(bool set) { eval = set; }

	// The key the name resolves to now; empty without a name or when a "*" entry is missing.
	kaStr ResolvedKey() const;

	// True when a component may go through the save stream: not NaN, not infinite.
	static bool IsFiniteFloat(float value);

	// For as long as the outermost one lives, variables destroyed are remembered, so pointers
	// taken to them earlier in the same read can be found and dropped.
	class DestroyedTracking {
	public:
		DestroyedTracking();
		~DestroyedTracking();
		DestroyedTracking(const DestroyedTracking &) = delete;
		DestroyedTracking &operator=(const DestroyedTracking &) = delete;

	private:
		bool owner = false;
	};
	static bool DestroyedWhileReading(const kaWinVar *var);

protected:
	// Stores text under the resolved key when bound (the dictionary ignores an empty key). The
	// numeric kinds format their text only when bound: registers assign them at every evaluation.
	void StoreText(const char *text);
	// The text Update reads, or false when Update must leave the value alone.
	bool UpdateText(const char *missingDefault, kaStr &text) const;
	// The same without a copy: the pair the bound key names now, null when it is missing.
	bool UpdateSource(const kaKeyValue *&kv) const;

	void WriteEvalFlag(kaFile *savefile, const char *writer) const;
	// Reads and checks the eval flag; the caller applies it once the whole record is read.
	bool ReadEvalFlag(kaFile *savefile, const char *reader);
	static void WriteFloats(kaFile *savefile, const char *writer, const float *values, const char *const *labels,
		int count);
	// Reads count floats into values; non-finite ones become 0 with a developer line.
	static void ReadFloats(kaFile *savefile, const char *reader, float *values, const char *const *labels, int count,
		float *target);

	kaDict *guiDict;
	char *name;
	bool eval;
};

class kaWinStr : public kaWinVar {
public:
	kaWinStr() = default;
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override { return data.c_str(); }
	int Size() override;
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile) override;
	float x() const override { return data.Length() != 0 ? 1.0f : 0.0f; }

	kaWinStr &operator=(const char *text);
	kaWinStr &operator=(const kaStr &text) { return *this = text.c_str(); }
	operator const char *() const { return data.c_str(); }
	const kaStr &GetStr() const { return data; }
	int Length() const { return data.Length(); }
	// Changes whenever the text does, so a reader can tell a change without comparing texts.
	unsigned int Generation() const { return generation; }
	// Texts longer than maxLength bytes are refused, with one warning naming the window, until a
	// text that fits is taken again; 0 takes any length.
	void SetLengthLimit(int maxLength, const kaWindow *owner);

protected:
	// The record of a text: length then bytes, with the limits and messages of its kind.
	static void WriteText(kaFile *savefile, const kaStr &text, const char *writer, const char *lengthLabel,
		const char *bytesLabel);
	// Empties text before it raises any error.
	static void ReadText(kaFile *savefile, kaStr &text, const char *reader, const char *lengthLabel,
		const char *bytesLabel, const char *badLengthFormat);

	kaStr data;

private:
	// Takes text of length bytes unless it is over the limit; false, once with a warning, if so.
	bool Accepts(int length);
	// data becomes text, a change counted only when the text differs.
	void Assign(const char *text, int length);

	unsigned int generation = 0;
	int lengthLimit = 0;
	const kaWindow *limitOwner = nullptr;
	bool refusedWarned = false;
};

// The background material name of a window; the window attaches its material slot, which follows
// the name after Set, Update and a restore.
class kaWinBackground : public kaWinStr {
public:
	kaWinBackground() = default;
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override { return backgroundName.c_str(); }
	int Size() override;
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile) override;

	kaWinBackground &operator=(const char *text);
	operator const char *() const { return backgroundName.c_str(); }
	int Length() const { return backgroundName.Length(); }
	const kaStr &GetStr() const { return backgroundName; }

	void SetMaterialPtr(const kaMaterial **slot) { mat = slot; }
	const kaMaterial **GetMaterialPtr() const { return mat; }

private:
	void ResolveSlot();

	kaStr backgroundName;
	const kaMaterial **mat = nullptr;
};

class kaWinBool : public kaWinVar {
public:
	kaWinBool() = default;
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override;
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile) override;
	float x() const override { return data ? 1.0f : 0.0f; }

	kaWinBool &operator=(bool value);
	operator bool() const { return data; }

private:
	bool data = false;
};

class kaWinInt : public kaWinVar {
public:
	kaWinInt() = default;
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override;
	void WriteToSaveGame(kaFile *savefile) override;
	void ReadFromSaveGame(kaFile *savefile) override;
	// Integers take no part in expressions as numbers.
	float x() const override { return 0.0f; }

	kaWinInt &operator=(int value);
	operator int() const { return data; }

private:
	int data = 0;
};

class kaWinFloat : public kaWinVar {
public:
	kaWinFloat() = default;
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override;
	void WriteToSaveGame(kaFile *savefile) override;
	bool IsFinite() const override { return IsFiniteFloat(data); }
	void SanitizeNonFinite() override;
	void ReadFromSaveGame(kaFile *savefile) override;
	float x() const override { return data; }

	kaWinFloat &operator=(float value);
	operator float() const { return data; }

private:
	float data = 0.0f;
};

class kaWinVec4;

// One component of a colour, aliased through a pointer the window wires once. It writes no record:
// its colour carries the value.
class kaWinFloatPtr : public kaWinVar {
public:
	kaWinFloatPtr() = default;
	void Init(const char *, kaWindow *) override {}
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override;
	void WriteToSaveGame(kaFile *) override {}
	void ReadFromSaveGame(kaFile *) override {}
	float x() const override { return data != nullptr ? *data : 0.0f; }

	kaWinFloatPtr &operator=(float value);
	void SetPointer(float *component, kaWinVec4 *owner) {
		data = component;
		base = owner;
	}
	float *GetPointer() const { return data; }
	kaWinVec4 *GetBase() const { return base; }

private:
	float *data = nullptr;
	kaWinVec4 *base = nullptr;
};

class kaWinVec2 : public kaWinVar {
public:
	kaWinVec2() : data(0.0f, 0.0f) {}
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override { return data.ToString(2); }
	void WriteToSaveGame(kaFile *savefile) override;
	bool IsFinite() const override;
	void SanitizeNonFinite() override;
	void ReadFromSaveGame(kaFile *savefile) override;
	float x() const override { return data.x; }

	kaWinVec2 &operator=(const kaVec2 &value);
	operator const kaVec2 &() const { return data; }
	float y() const { return data.y; }

private:
	kaVec2 data;
};

class kaWinVec4 : public kaWinVar {
public:
	kaWinVec4() : data(0.0f, 0.0f, 0.0f, 0.0f) {}
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override { return data.ToString(2); }
	void WriteToSaveGame(kaFile *savefile) override;
	bool IsFinite() const override;
	void SanitizeNonFinite() override;
	void ReadFromSaveGame(kaFile *savefile) override;
	float x() const override { return data.x; }

	kaWinVec4 &operator=(const kaVec4 &value);
	operator const kaVec4 &() const { return data; }
	const kaVec4 &ToVec4() const { return data; }
	// The component the colour aliases hand out.
	float *Component(int index) { return &data[index]; }
	float y() const { return data.y; }
	float z() const { return data.z; }
	float w() const { return data.w; }

private:
	kaVec4 data;
};

class kaWinRectangle : public kaWinVar {
public:
	kaWinRectangle() = default;
	void Init(const char *text, kaWindow *win) override;
	void Set(const char *text) override;
	void Update() override;
	const char *c_str() const override { return ToVec4().ToString(2); }
	void WriteToSaveGame(kaFile *savefile) override;
	bool IsFinite() const override;
	void SanitizeNonFinite() override;
	void ReadFromSaveGame(kaFile *savefile) override;
	float x() const override { return data.x; }

	kaWinRectangle &operator=(const kaVec4 &value);
	kaWinRectangle &operator=(const kaRectangle &value);
	operator const kaRectangle &() const { return data; }
	kaVec4 ToVec4() const { return kaVec4(data.x, data.y, data.w, data.h); }
	float y() const { return data.y; }
	float w() const { return data.w; }
	float h() const { return data.h; }

private:
	void SetFromDict(const char *key);

	kaRectangle data;
};

// Variables set, updated and bound together; the members are not owned.
class kaMultiWinVar : public kaList<kaWinVar *> {
public:
	void Set(const char *text);
	void Update();
	// Binds each member under its own current text.
	void SetGuiInfo(kaDict *dict);
};
