#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/DeclFixture.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

// The manager over a scratch game folder, the programs' pointer aimed at it so that materials
// naming GUI surfaces find their GUIs through it. Every GUI it holds is destroyed before and after
// each test, so no test sees another's.
class ManagerFixture : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedManager = uiManager;
		uiManager = &uiManagerLocal;
		DestroyAll();
	}
	void TearDown() override {
		DeclFixture::TearDown();
		DestroyAll();
		uiManager = savedManager;
	}

	static void DestroyAll() {
		while (uiManagerLocal.Allocations().Num() > 0) {
			uiManagerLocal.DeAlloc(uiManagerLocal.Allocations()[uiManagerLocal.Allocations().Num() - 1]);
		}
	}
	static int Allocated() { return uiManagerLocal.Allocations().Num(); }
	static bool Loaded(const kaUserInterface *gui) {
		for (int i = 0; i < uiManagerLocal.Guis().Num(); i++) {
			if (uiManagerLocal.Guis()[i] == gui) {
				return true;
			}
		}
		return false;
	}
	static kaUserInterfaceManaged *Managed(kaUserInterface *gui) { return static_cast<kaUserInterfaceManaged *>(gui); }
	// The lines printed that start with the text.
	std::vector<std::string> Printed(const std::string &start) {
		std::vector<std::string> lines;
		for (const std::string &line : Common().prints) {
			if (line.rfind(start, 0) == 0) {
				lines.push_back(line);
			}
		}
		return lines;
	}

	kaUserInterfaceManager *savedManager = nullptr;
};

// A managed GUI whose file always loads and whose behaviour a test scripts: menu and always-think
// flags, and calls to run when it is reloaded, activated or runs its time events.
class ScriptedGui : public kaUserInterfaceLocal {
public:
	explicit ScriptedGui(std::string path) : kaUserInterfaceLocal(true), path(std::move(path)) {}

	bool InitFromFile(const char *, bool, bool) override {
		loads++;
		if (onLoad) {
			onLoad();
		}
		RegisterLoaded();
		return true;
	}
	const char *Activate(bool activate, int time) override {
		activeNow = activate;
		activations.push_back(time);
		if (onActivate) {
			onActivate();
		}
		return "";
	}
	bool Active() const override { return activeNow; }
	void RunTimeEvents(int time) override {
		thinks.push_back(time);
		if (onThink) {
			onThink();
		}
	}
	const char *Name() const override { return path.c_str(); }
	const char *GetSourceFile() const override { return path.c_str(); }
	bool IsMenuGui() const override { return menu; }
	bool AlwaysThink() const override { return think; }
	bool KeepForLevelLoad() override { return keep; }

	std::string path;
	bool menu = false;
	bool think = false;
	bool keep = false;
	bool activeNow = false;
	int loads = 0;
	std::vector<int> activations;
	std::vector<int> thinks;
	std::function<void()> onLoad;
	std::function<void()> onActivate;
	std::function<void()> onThink;
};
