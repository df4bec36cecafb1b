#pragma once

#include <string>
#include <vector>

#include "support/NeutralGui.h"
#include "platform/EventQueue.h"
#include "ui/UserInterface.h"

// An interface that keeps no state: it records the events it is given (value and time) and answers
// each with the command text the test sets.
class StubGui : public NeutralGui {
public:
	StubGui() = default;
	explicit StubGui(std::string path) : path(std::move(path)) {}

	void SetStateString(const char *, const char *) override {}
	void SetStateInt(const char *, int) override {}
	void SetStateBool(const char *, bool) override {}
	void StateChanged(int, bool) override {}
	void HandleNamedEvent(const char *) override {}
	const char *Name() const override { return path.c_str(); }
	const char *HandleEvent(const sysEvent_s *event, int time, bool *) override {
		events.push_back(event->evValue);
		eventTimes.push_back(time);
		return answer;
	}

	std::string path;
	std::vector<int> events;
	std::vector<int> eventTimes;
	const char *answer = "";
};
