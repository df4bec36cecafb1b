/*
 * Defines the generator object with neutral answers: empty commands, no keys held, no command
 * names. The two clock readers at the end are the exception, as they choose between a replaceable
 * function and the system clock.
 */
#include "engine/net/UsercmdGenLocal.h"

#include "platform/Sys.h"

// Placeholder bodies: the generator is being built.
kaUsercmdGenLocal localUsercmdGen;
// Stays null although localUsercmdGen exists, so callers have to test it before use.
kaUsercmdGen *usercmdGen = nullptr;

kaUsercmdGenLocal::kaUsercmdGenLocal() {}
kaUsercmdGenLocal::~kaUsercmdGenLocal() {}
void kaUsercmdGenLocal::Init() {}
void kaUsercmdGenLocal::InitForNewMap() {}
void kaUsercmdGenLocal::Shutdown() {}
void kaUsercmdGenLocal::Clear() {}
void kaUsercmdGenLocal::ClearAngles() {}
void kaUsercmdGenLocal::InhibitUsercmd(int, bool) {}
// Value initialisation zeroes the command, so the caller gets no movement and no buttons, not
// leftover memory.
usercmd_t kaUsercmdGenLocal::TicCmd(int) { return usercmd_t{}; }
void kaUsercmdGenLocal::UsercmdInterrupt() {}
int kaUsercmdGenLocal::CommandStringUsercmdData(const char *) { return 0; }
// -1 stands for no impulse, because 0 is itself a valid impulse number.
int kaUsercmdGenLocal::ResolveImpulseCommand(const char *) const { return -1; }
int kaUsercmdGenLocal::GetNumUserCommands() { return 0; }
const char *kaUsercmdGenLocal::GetUserCommandName(int) { return ""; }
// Nothing is written through the pointers, so the caller's variables keep the values they had.
void kaUsercmdGenLocal::MouseState(int *, int *, int *, bool *) {}
bool kaUsercmdGenLocal::ButtonState(int) { return false; }
bool kaUsercmdGenLocal::KeyState(int) { return false; }
usercmd_t kaUsercmdGenLocal::GetDirectUsercmd() { return usercmd_t{}; }
void kaUsercmdGenLocal::TriggerImpulse(int) {}
void kaUsercmdGenLocal::Key(int, bool) {}
void kaUsercmdGenLocal::MouseEvent(int, int) {}
void kaUsercmdGenLocal::SetUsercmdButton(int, bool) {}
void kaUsercmdGenLocal::ScrollScoreboard(int) {}
bool kaUsercmdGenLocal::IsRunButtonActive() const { return false; }
bool kaUsercmdGenLocal::ShouldToggleRun() const { return false; }
bool kaUsercmdGenLocal::Inhibited() const { return false; }
bool kaUsercmdGenLocal::ScoreboardScrolls() const { return false; }
// A function set in milliseconds takes the place of the system clock; null falls back to it.
int kaUsercmdGenLocal::Now() const { return milliseconds != nullptr ? milliseconds() : Sys_Milliseconds(); }
double kaUsercmdGenLocal::NowTicks() const { return clockTicks != nullptr ? clockTicks() : Sys_GetClockTicks(); }
