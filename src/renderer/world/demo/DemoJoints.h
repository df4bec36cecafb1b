#pragma once

#include <cstdint>

#include "lib/containers/List.h"

struct demoJointHistory_t;

// Words a joint takes in a demo: a 3x4 matrix of floats.
constexpr int DEMO_JOINT_WORDS = 12;
// The joint counts a demo record may carry.
constexpr int MAX_DEMO_JOINTS = 65536;

// 32-bit FNV-1a over the words, each lowest byte first.
uint32_t R_DemoJointChecksum(const uint32_t *words, int numWords);
// The bounds of a delta payload for numJoints joints.
int R_DemoJointMaskBytes(int numJoints);
int64_t R_DemoJointMaxPayload(int numJoints);

// The delta payload (change mask, then the changed joints' residuals) of words against the
// history, which must hold numJoints joints.
void R_EncodeDemoJointDelta(const demoJointHistory_t &history, const uint32_t *words, int numJoints,
                            kaList<uint8_t> &payload);
// Decodes a delta payload against the history into out (numJoints * 12 words); null on success,
// else the reason.
const char *R_DecodeDemoJointDelta(const demoJointHistory_t &history, const uint8_t *payload, int length,
                                   int numJoints, uint32_t *out);
// Takes words as the history's newest frame. perJoint: joints whose words did not change keep
// both frames (the writer, and readers of streams from version 13); otherwise the frames swap whole.
void R_UpdateDemoJointHistory(demoJointHistory_t &history, const uint32_t *words, int numJoints, bool perJoint);
