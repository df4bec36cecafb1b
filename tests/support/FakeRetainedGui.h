/*
 * Two test doubles: a GUI whose answers a test scripts, and a clipboard that holds its text in
 * memory. Most GUI operations first raise a counter, then let a hook decide if one is set, and
 * otherwise fall back to a queue, a flag or a fixed refusal. Because counting comes first, refused
 * calls are counted too. The clipboard puts itself in place when constructed and brings back the
 * earlier one when destroyed, so its lifetime decides when it is in use.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/strings/Str.h"
#include "platform/TextClipboard.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/ApplicationActions.h"

// A managed GUI that answers the retained GUI's application-action, clipboard, text and native-text
// operations as its test scripts them. Every hook left empty keeps the managed default's answer; the
// fake counts every call the manager makes into it.
class FakeRetainedGui : public kaUserInterfaceLocal {
public:
	FakeRetainedGui() : kaUserInterfaceLocal(true) {}

	// ---- application actions and session requests ----
	const char *PendingApplicationCommand() const override { return pending.c_str(); }
	// The text is logged before the hook runs, with null stored as "". The hook receives the
	// original pointer, so it has to handle null itself. Without a hook, dismissed keeps the
	// caller's value and handles is the answer.
	bool DispatchApplicationActions(const char *actions, bool &dismissed) override {
		dispatches++;
		dispatched.push_back(actions != nullptr ? actions : "");
		if (onDispatch) {
			return onDispatch(actions, dismissed);
		}
		return handles;
	}
	// Hands out the queue in order, one request a call, whatever the command is. With "a" and "b"
	// queued, the calls give "a", then "b", then false with request left alone.
	bool TakeSessionRequest(const char *command, kaStr &request) override {
		if (sessionRequests.empty()) {
			return false;
		}
		(void)command;
		// Must be read before the erase, after which the front is the next request, or nothing at
		// all if this was the last.
		request = sessionRequests.front().c_str();
		sessionRequests.erase(sessionRequests.begin());
		return true;
	}

	// ---- clipboard ----
	bool TakeClipboardRequest(const char *, uiClipboardRequest_t &request) override {
		// Raised before the queue is looked at, so a poll that finds nothing counts as well.
		takes++;
		// A hook takes over completely: clipboardRequests is then neither read nor shortened.
		if (onTakeClipboard) {
			return onTakeClipboard(request);
		}
		if (clipboardRequests.empty()) {
			return false;
		}
		request = clipboardRequests.front();
		clipboardRequests.erase(clipboardRequests.begin());
		return true;
	}
	bool QueryClipboardEditor(uiNumberEditorSnapshot_t &out, std::string &error) override {
		editorQueries++;
		if (onQueryEditor) {
			return onQueryEditor(out, error);
		}
		// An unavailable editor is reported by false alone; out and error stay as the caller
		// passed them.
		if (!editorAvailable) {
			return false;
		}
		out = snapshot;
		return true;
	}
	bool ReplaceClipboardSelection(const uiNumberEditorTarget_t &, std::string_view text, std::string &) override {
		// Stored even when acceptReplacement is false, so a test can see what was refused. The
		// view does not own its characters, so a string of its own is made here.
		replacements.emplace_back(text);
		return acceptReplacement;
	}
	bool SetClipboardNotice(const uiNumberEditorTarget_t &, velmor::ui::NumberEditNotice notice,
	                        std::string &) override {
		// Kept as plain integers, so a test compares them with a cast enumerator.
		notices.push_back(static_cast<int>(notice));
		return true;
	}

	// ---- text queries and delivery ----
	velmor::ui::TextBrokerContext QueryTextContext(uint64_t allocation, uint64_t first, uint64_t second) override {
		textQueries++;
		if (onQueryText) {
			return onQueryText(allocation, first, second);
		}
		// The class name in front is needed: an unqualified call would come back to this override
		// and recurse without end.
		return kaUserInterfaceLocal::QueryTextContext(allocation, first, second);
	}
	bool ApplyTextInput(const velmor::ui::TextBrokerContext &context, const velmor::ui::TextInputEvent &event,
	                    std::string &error) override {
		applies++;
		if (onApply) {
			return onApply(context, event, error);
		}
		return false;
	}

	// ---- native text ----
	bool PrepareNativeText(const velmor::ui::TextEditorIdentity &editor) override {
		prepares++;
		// The hook is tested first because calling an empty std::function throws. The operations
		// below use the same pattern.
		return onPrepare ? onPrepare(editor) : false;
	}
	bool AttachNativeText(const velmor::ui::TextEditorIdentity &editor, velmor::ui::NativeTextIdentity identity,
	                      velmor::ui::NativeTextEditorBarrier &barrier, std::string &error) override {
		attaches++;
		// Without a hook the refusal leaves barrier and error unwritten; a hook that accepts has
		// to fill in the barrier itself.
		return onAttach ? onAttach(editor, identity, barrier, error) : false;
	}
	bool RefreshNativeText(const velmor::ui::NativeTextEditorBarrier &barrier, velmor::ui::NativeTextEditorView &view,
	                       std::string &error) override {
		refreshes++;
		return onRefresh ? onRefresh(barrier, view, error) : false;
	}
	bool CurrentNativeText(const velmor::ui::NativeTextEditorBarrier &barrier) const override {
		// Const, like the presence query below, and neither raises a counter; a test that needs
		// the number of calls can count them in the hook.
		return onCurrent ? onCurrent(barrier) : false;
	}
	bool BeginNativeText(const velmor::ui::NativeTextEditorBarrier &barrier,
	                     const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
	                     std::string &error) override {
		begins++;
		return onBegin ? onBegin(barrier, collection, next, error) : false;
	}
	bool ApplyNativeText(const velmor::ui::NativeTextEditorBarrier &barrier, const velmor::ui::NativeTextOffer &offer,
	                     velmor::ui::NativeTextEditorReceipt &receipt, std::string &error) override {
		nativeApplies++;
		return onNativeApply ? onNativeApply(barrier, offer, receipt, error) : false;
	}
	int QueryNativeTextPresence(velmor::ui::NativeTextIdentity identity,
	                            const velmor::ui::TextEditorIdentity &editor) const override {
		return onPresence ? onPresence(identity, editor) : 2;
	}
	bool RetireNativeTextExact(velmor::ui::NativeTextIdentity, const velmor::ui::TextEditorIdentity &) override {
		// Both identities are ignored, so the count and the answer cover retirements for any
		// editor.
		retires++;
		return retireAnswer;
	}

	// PendingApplicationCommand returns a pointer into this string, so changing it can invalidate
	// a pointer that a caller has kept.
	std::string pending;
	bool handles = true;
	std::vector<std::string> dispatched;
	std::vector<std::string> sessionRequests;
	std::vector<uiClipboardRequest_t> clipboardRequests;
	uiNumberEditorSnapshot_t snapshot;
	bool editorAvailable = true;
	bool acceptReplacement = true;
	std::vector<std::string> replacements;
	std::vector<int> notices;
	bool retireAnswer = true;

	int dispatches = 0;
	int takes = 0;
	int editorQueries = 0;
	int textQueries = 0;
	int applies = 0;
	int prepares = 0;
	int attaches = 0;
	int refreshes = 0;
	int begins = 0;
	int nativeApplies = 0;
	int retires = 0;

	// The bool reference is the caller's own dismissed flag, so a hook can set it as well as
	// return its answer.
	std::function<bool(const char *, bool &)> onDispatch;
	std::function<bool(uiClipboardRequest_t &)> onTakeClipboard;
	std::function<bool(uiNumberEditorSnapshot_t &, std::string &)> onQueryEditor;
	std::function<velmor::ui::TextBrokerContext(uint64_t, uint64_t, uint64_t)> onQueryText;
	std::function<bool(const velmor::ui::TextBrokerContext &, const velmor::ui::TextInputEvent &, std::string &)> onApply;
	std::function<bool(const velmor::ui::TextEditorIdentity &)> onPrepare;
	std::function<bool(const velmor::ui::TextEditorIdentity &, velmor::ui::NativeTextIdentity,
	                   velmor::ui::NativeTextEditorBarrier &, std::string &)>
	    onAttach;
	std::function<bool(const velmor::ui::NativeTextEditorBarrier &, velmor::ui::NativeTextEditorView &, std::string &)>
	    onRefresh;
	std::function<bool(const velmor::ui::NativeTextEditorBarrier &)> onCurrent;
	std::function<bool(const velmor::ui::NativeTextEditorBarrier &, const velmor::ui::NativeTextCollection &,
	                   velmor::ui::NativeTextEditorBarrier &, std::string &)>
	    onBegin;
	std::function<bool(const velmor::ui::NativeTextEditorBarrier &, const velmor::ui::NativeTextOffer &,
	                   velmor::ui::NativeTextEditorReceipt &, std::string &)>
	    onNativeApply;
	std::function<int(velmor::ui::NativeTextIdentity, const velmor::ui::TextEditorIdentity &)> onPresence;
};

// A clipboard the tests install: it holds one text, and can be made to refuse either way.
class FakeTextClipboard : public velmor::TextClipboard {
public:
	// Keeps what the install call returns so the destructor can install it again. Nested fakes
	// must therefore be destroyed in reverse order, or a destroyed one could be put back.
	FakeTextClipboard() : previous(velmor::SDL3_InstallTextClipboard(this)) {}
	~FakeTextClipboard() override { velmor::SDL3_InstallTextClipboard(previous); }

	// A refused write still counts and leaves the held text unchanged.
	bool Write(std::string_view value, std::string &error) override {
		writes++;
		if (!writable) {
			error = "clipboard refused the text";
			return false;
		}
		text.assign(value);
		return true;
	}
	// Depends on readable alone, so an empty text is still a successful read that yields an empty
	// string.
	bool Read(std::string &value, std::string &error) override {
		reads++;
		if (!readable) {
			error = "clipboard has no text";
			return false;
		}
		value = text;
		return true;
	}

	std::string text;
	bool writable = true;
	bool readable = true;
	int writes = 0;
	int reads = 0;

private:
	// Not owned: it is only handed back, never deleted, so it has to outlive this object.
	velmor::TextClipboard *previous;
};
