#pragma once

#include <string>

#include "platform/Sys.h"

// A clipboard that exists only in the test: installed for the life of the object, it hands out
// `text` when `hasText` is set and records what is copied to it.
//
//   ScopedFakeClipboard clipboard;
//   clipboard.Set("map e1m1");
class ScopedFakeClipboard : public kaClipboardHook {
public:
	ScopedFakeClipboard() { Sys_SetClipboardHook(this); }
	~ScopedFakeClipboard() override { Sys_SetClipboardHook(nullptr); }
	ScopedFakeClipboard(const ScopedFakeClipboard &) = delete;
	ScopedFakeClipboard &operator=(const ScopedFakeClipboard &) = delete;

	void Set(const std::string &t) {
		text = t;
		hasText = true;
	}
	const char *GetText() override {
		reads++;
		return hasText ? text.c_str() : nullptr;
	}
	void SetText(const char *t) override { Set(t); }

	std::string text;
	bool hasText = false;
	int reads = 0;
};
