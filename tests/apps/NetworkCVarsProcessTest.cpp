// The network front's cvars as the real dedicated server lists them.

#include <string>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

struct ListedCVar {
	const char *name;
	char type; // 'B', 'I' or 'S'
	const char *flags; // the columns from user info to archive, as the listing prints them
};

// Every column but the last ("MO"), which tells only whether the value changed.
std::string ListingLine(const ListedCVar &cvar) {
	std::string line = cvar.name;
	line.resize(32, ' ');
	line += ' ';
	line += cvar.type;
	line += " SYS  ";
	line += cvar.flags;
	return line;
}

TEST(NetworkCVarsProcessTest, DedicatedServerListsTheNetworkCVarsWithTheirFlags) {
	//                          UI SI ST CH IN RO AR
	const ListedCVar cvars[] = {
	    {"net_verbose", 'I', "      ST             "},
	    {"net_allowCheats", 'B', "      ST             "},
	    {"sv_cheats", 'B', "   SI ST             "},
	    {"net_serverDedicated", 'I', "   SI ST       RO    "},
	    {"net_serverSnapshotDelay", 'I', "      ST             "},
	    {"net_serverMaxClientRate", 'I', "      ST          AR "},
	    {"net_clientMaxRate", 'I', "      ST          AR "},
	    {"net_serverMaxUsercmdRelay", 'I', "      ST             "},
	    {"net_serverZombieTimeout", 'I', "      ST             "},
	    {"net_serverClientTimeout", 'I', "      ST             "},
	    {"net_clientServerTimeout", 'I', "      ST             "},
	    // Nothing exempts it, so it counts as a cheat.
	    {"net_serverDrawClient", 'I', "      ST CH          "},
	    {"net_serverRemoteConsolePassword", 'S', "      ST             "},
	    {"net_serverAllowLegacyRcon", 'B', "      ST             "},
	    {"net_serverClientsPerAddress", 'I', "      ST             "},
	    {"net_serverLANClientsPerAddress", 'I', "      ST             "},
	    {"net_clientPrediction", 'I', "      ST             "},
	    {"net_clientMaxPrediction", 'I', "      ST             "},
	    {"net_clientPredictionMargin", 'B', "      ST             "},
	    {"net_clientUsercmdBackup", 'I', "      ST             "},
	    {"net_clientRemoteConsoleAddress", 'S', "      ST             "},
	    {"net_clientRemoteConsolePassword", 'S', "      ST             "},
	    {"net_clientUseLegacyRcon", 'B', "      ST             "},
	    {"net_master0", 'S', "      ST       RO    "},
	    {"net_master1", 'S', "      ST          AR "},
	    {"net_master2", 'S', "      ST          AR "},
	    {"net_master3", 'S', "      ST          AR "},
	    {"net_master4", 'S', "      ST          AR "},
	    {"net_LANServer", 'B', "      ST             "},
	    {"net_serverReloadEngine", 'I', "      ST             "},
	    {"net_serverAllowServerMod", 'B', "      ST             "},
	    {"si_idleServer", 'B', "   SI ST    IN       "},
	    {"net_clientDownload", 'I', "      ST          AR "},
	};
	ScopedTempDir tmp{"netcvars"};
	// The listing from the command line, then a typed set and its read-back.
	const CommandResult run = RunServer(tmp.Path(), "+listCvars -flags",
	                                    "net_serverDedicated 0\n"
	                                    "listCvars net_serverDedicated\n"
	                                    "listCvars -help net_serverRemoteConsolePassword\n"
	                                    "quit\n");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const ListedCVar &cvar : cvars) {
		EXPECT_EQ(Count(run.out, "\n" + ListingLine(cvar)), 1u) << ListingLine(cvar) << "\n" << run.out;
	}
	// A console set leaves the server at "1".
	ExpectInOrder(run.out, {"net_serverDedicated is read only.\n", "net_serverDedicated              \"1\"\n",
	                        "net_serverRemoteConsolePassword  private remote console password (rcon2"});
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
