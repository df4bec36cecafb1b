// What a real dedicated server says to senders who never proved their address: no answer may be
// larger than the request that caused it, save the few exchanges whose sizes the protocol fixes,
// the answer limiter holds under a flood, and junk always waiting on the port never stops the game.

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

struct answer_t {
	std::string form;
	std::string host;
	size_t requestBytes = 0;
	size_t answerBytes = 0;
	std::string kind;
};

class NetExposureProcessTest : public ::testing::Test {
protected:
	ProbeRun Probe(const std::string &mode) {
		return RunNetProbe("exposure_probe.py", {dedPath, demoPath, tmp.Path(), mode});
	}

	static std::vector<answer_t> Answers(const ProbeRun &run) {
		std::vector<answer_t> answers;
		for (const std::string &line : run.results) {
			std::istringstream in(line);
			std::string word;
			answer_t a;
			if (in >> word && word == "answer" && in >> a.form >> a.host >> a.requestBytes >> a.answerBytes >> a.kind) {
				answers.push_back(a);
			}
		}
		return answers;
	}

	// Everything larger than its request must be one of the exchanges with fixed sizes.
	static void ExpectNoAmplification(const std::vector<answer_t> &answers, const std::set<std::string> &fixedSize) {
		for (const answer_t &a : answers) {
			if (a.answerBytes > a.requestBytes) {
				EXPECT_TRUE(fixedSize.count(a.kind) != 0)
				    << a.form << " from " << a.host << ": " << a.requestBytes << " bytes drew " << a.answerBytes
				    << " bytes of " << a.kind;
			}
		}
	}

	// The forms that must be answered, and how; every other form sent must draw nothing larger than
	// itself, and the silent ones below nothing at all.
	static void ExpectAnswers(const std::vector<answer_t> &answers, const std::vector<std::vector<std::string>> &expected,
	                          const std::vector<std::string> &silent) {
		for (const std::vector<std::string> &want : expected) {
			bool found = false;
			for (const answer_t &a : answers) {
				found = found || (a.form == want[0] && a.host == want[1] && a.kind == want[2]);
			}
			EXPECT_TRUE(found) << want[0] << " from " << want[1] << " should draw " << want[2];
		}
		for (const answer_t &a : answers) {
			for (const std::string &form : silent) {
				EXPECT_NE(a.form, form) << form << " from " << a.host << " drew " << a.kind;
			}
		}
	}

	ScopedTempDir tmp{"net-exposure"};
};

const std::string challengeResponse = "challengeResponse";
const std::string protocolPrint = "print1:server_uses_protocol_2.42";
const std::string inactiveNotice = "print0:#str_04849";
const std::string challengeRefusal = "print4:#str_04840";

TEST_F(NetExposureProcessTest, AnActiveServerNeverAnswersAStrangerWithMoreThanItSent) {
	const ProbeRun run = Probe("active");
	ASSERT_FALSE(run.results.empty()) << run.out;
	EXPECT_EQ(run.results.back(), "done") << run.out;
	ASSERT_NE(run.out.find("Dedicated map ready"), std::string::npos) << run.out;
	const std::vector<answer_t> answers = Answers(run);
	// The information answer is larger than its request by design; the limiter bounds it.
	ExpectNoAmplification(answers, {challengeResponse, protocolPrint, "infoResponse"});
	ExpectAnswers(answers,
	              {{"challenge", "127.0.0.10", challengeResponse},
	               {"getInfo", "127.0.0.28", "infoResponse"},
	               {"downloadRequest", "127.0.0.27", challengeRefusal},
	               {"challengeUpper", "127.0.0.11", challengeResponse},
	               {"challengeOlder", "127.0.0.12", protocolPrint},
	               {"connect", "127.0.0.18", challengeRefusal},
	               {"connectHuge", "127.0.0.24", challengeRefusal},
	               {"pureClient", "127.0.0.26", challengeRefusal},
	               {"channel13", "127.0.0.44", "disconnect"},
	               {"channel16384", "127.0.0.46", "disconnect"},
	               {"challenge", "::1", challengeResponse},
	               {"challengeOlder", "::1", protocolPrint},
	               {"channel13", "::1", "disconnect"}},
	              {"challengeBare", "challengeCut", "challengeLong", "challengeOversized", "connect19", "connectOs65535",
	               "pureClientShort", "getInfoCut", "rcon", "rcon2Challenge", "rcon2", "junkName", "emptyName", "controlName", "longName", "headOnly", "headAndFF",
	               "oneByte", "empty", "channel4", "channel6", "channel12", "channel20000"});
}

TEST_F(NetExposureProcessTest, AnInactiveServerNoticeGoesOnlyToThoseTryingToJoin) {
	const ProbeRun run = Probe("inactive");
	ASSERT_FALSE(run.results.empty()) << run.out;
	EXPECT_EQ(run.results.back(), "done") << run.out;
	const std::vector<answer_t> answers = Answers(run);
	ExpectNoAmplification(answers, {inactiveNotice});
	ExpectAnswers(answers,
	              {{"challenge", "127.0.0.10", inactiveNotice},
	               {"connect", "127.0.0.18", inactiveNotice},
	               {"challenge", "::1", inactiveNotice}},
	              {"challengeBare", "challengeCut", "challengeLong", "challengeOversized", "connect19", "pureClient",
	               "pureClientShort", "downloadRequest", "getInfo", "junkName", "emptyName", "controlName", "longName",
	               "headOnly", "headAndFF", "oneByte", "empty", "channel4", "channel12", "channel13", "channel16384",
	               "channel20000"});
}

TEST_F(NetExposureProcessTest, AFloodOfChallengesStaysWithinTheLimiter) {
	const ProbeRun run = Probe("limits");
	int seen = 0;
	for (const std::string &line : run.results) {
		std::istringstream in(line);
		std::string word, who;
		int answers = 0;
		int bound = 0;
		if (in >> word >> who >> answers >> bound && word == "limit") {
			seen++;
			// Somebody is still answered; nobody more than the limiter's numbers allow in that time.
			EXPECT_GT(answers, 0) << line << "\n" << run.out;
			EXPECT_LE(answers, bound) << line;
		}
	}
	// Challenge answers have no budget for all senders together (the unit tests check the budgets
	// of the other answers), so each sender's own allowance is the bound.
	EXPECT_EQ(seen, 3) << run.out;
}

TEST_F(NetExposureProcessTest, JunkAlwaysWaitingStillLetsTheGameRun) {
	const ProbeRun run = Probe("flood");
	std::vector<long> frames;
	for (const std::string &line : run.results) {
		if (line.rfind("frame ", 0) == 0) {
			frames.push_back(std::strtol(line.c_str() + 6, nullptr, 10));
		}
	}
	// A missing reading means the console was never served: the frame did not return.
	ASSERT_EQ(frames.size(), 2u) << run.out;
	for (const std::string &line : run.results) {
		EXPECT_NE(line, "frame missing") << run.out;
	}
	EXPECT_GT(frames[1], frames[0]) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
