/*
 * Offers editors one abstract set of calls for changing effects, their segments, particles and
 * envelopes, and a shared object that implements it. The abstract class fixes the slots, and the
 * derived class overrides each of them and is reached through the global declared at the end. The
 * effect types are only forward declared and passed by pointer, so a file including this header
 * needs none of their definitions. The same name serves an effect, a segment and a particle
 * because the overloads differ in the type of the first argument.
 */
#pragma once

// The operations an effect editor changes declarations through without linking against the effect
// classes: each takes the object to work on first and does nothing (or answers null, -1 or false)
// when a pointer it needs is missing. Editors call the interface by slot, so the order of the
// virtual functions is part of it.

class kaParser;
class moDeclEffect;
class moEnvParms;
class moParticleParms;
class moParticleTemplate;
class moSegmentTemplate;

class moDeclEffectEdit {
public:
	// Virtual so that deleting through the interface reaches the derived destructor.
	virtual ~moDeclEffectEdit() {}

	// Each function here is pure: one added without an override in the class below would leave
	// that class abstract, and its global object would no longer compile.
	virtual void Finish(moDeclEffect *effect) = 0;
	virtual moSegmentTemplate *GetSegmentTemplate(moDeclEffect *effect, const char *name) = 0;
	// A literal 0 as the second argument picks this overload, while nullptr picks the lookup by
	// name.
	virtual moSegmentTemplate *GetSegmentTemplate(moDeclEffect *effect, int index) = 0;
	virtual void CopyData(moDeclEffect *dest, moDeclEffect *source) = 0;
	virtual int AddSegment(moDeclEffect *effect, moSegmentTemplate *segment) = 0;
	virtual void DeleteSegment(moDeclEffect *effect, int index) = 0;
	virtual void SwapSegments(moSegmentTemplate *a, moSegmentTemplate *b) = 0;
	virtual void CreateEditorOriginal(moDeclEffect *effect) = 0;
	virtual void DeleteEditorOriginal(moDeclEffect *effect) = 0;
	// False is also the answer for a missing pointer, so it does not by itself prove that the two
	// differ.
	virtual bool CompareToEditorOriginal(moDeclEffect *effect) = 0;
	virtual void RevertToEditorOriginal(moDeclEffect *effect) = 0;

	virtual void Init(moSegmentTemplate *segment, moDeclEffect *owner) = 0;
	virtual bool Parse(moSegmentTemplate *segment, moDeclEffect *effect, int segmentType, kaParser *parser) = 0;
	virtual void Finish(moSegmentTemplate *segment, moDeclEffect *effect) = 0;
	virtual bool Compare(moSegmentTemplate *segment, const moSegmentTemplate *other) = 0;
	virtual void SetName(moSegmentTemplate *segment, const char *name) = 0;

	// This group puts Finish and Compare ahead of Init, unlike the segment group, so neither order
	// can be inferred from the other.
	virtual void Finish(moParticleTemplate *particle) = 0;
	virtual bool Compare(moParticleTemplate *particle, const moParticleTemplate *other) = 0;
	virtual void Init(moParticleTemplate *particle) = 0;
	virtual void FixupParms(moParticleTemplate *particle, moParticleParms *parms) = 0;
	virtual void SetMaterialName(moParticleTemplate *particle, const char *name) = 0;
	virtual void SetModelName(moParticleTemplate *particle, const char *name) = 0;
	virtual void SetEntityDefName(moParticleTemplate *particle, const char *name) = 0;
	virtual void SetTrailTypeName(moParticleTemplate *particle, const char *name) = 0;
	virtual void SetTrailMaterialName(moParticleTemplate *particle, const char *name) = 0;

	virtual bool Compare(moParticleParms *parms, const moParticleParms *other) = 0;

	virtual void CalcRate(moEnvParms *envelope, float *values, float duration, int count) = 0;
	// The arrays come as bare pointers without a length, and of them only out can be written
	// through; the caller provides the storage.
	virtual void Evaluate3(moEnvParms *envelope, float time, const float *start, const float *rate,
	                       const float *end, float *out) = 0;
};

// The one implementation; it has no state of its own.
class moDeclEffectEditLocal : public moDeclEffectEdit {
public:
	~moDeclEffectEditLocal() override {}

	// The slots follow the order in the base class, not the order here; override makes the
	// compiler reject a signature that has drifted from its base.
	void Finish(moDeclEffect *effect) override;
	moSegmentTemplate *GetSegmentTemplate(moDeclEffect *effect, const char *name) override;
	moSegmentTemplate *GetSegmentTemplate(moDeclEffect *effect, int index) override;
	void CopyData(moDeclEffect *dest, moDeclEffect *source) override;
	int AddSegment(moDeclEffect *effect, moSegmentTemplate *segment) override;
	void DeleteSegment(moDeclEffect *effect, int index) override;
	void SwapSegments(moSegmentTemplate *a, moSegmentTemplate *b) override;
	void CreateEditorOriginal(moDeclEffect *effect) override;
	void DeleteEditorOriginal(moDeclEffect *effect) override;
	bool CompareToEditorOriginal(moDeclEffect *effect) override;
	void RevertToEditorOriginal(moDeclEffect *effect) override;

	void Init(moSegmentTemplate *segment, moDeclEffect *owner) override;
	bool Parse(moSegmentTemplate *segment, moDeclEffect *effect, int segmentType, kaParser *parser) override;
	void Finish(moSegmentTemplate *segment, moDeclEffect *effect) override;
	bool Compare(moSegmentTemplate *segment, const moSegmentTemplate *other) override;
	void SetName(moSegmentTemplate *segment, const char *name) override;

	void Finish(moParticleTemplate *particle) override;
	bool Compare(moParticleTemplate *particle, const moParticleTemplate *other) override;
	void Init(moParticleTemplate *particle) override;
	void FixupParms(moParticleTemplate *particle, moParticleParms *parms) override;
	void SetMaterialName(moParticleTemplate *particle, const char *name) override;
	void SetModelName(moParticleTemplate *particle, const char *name) override;
	void SetEntityDefName(moParticleTemplate *particle, const char *name) override;
	void SetTrailTypeName(moParticleTemplate *particle, const char *name) override;
	void SetTrailMaterialName(moParticleTemplate *particle, const char *name) override;

	bool Compare(moParticleParms *parms, const moParticleParms *other) override;

	void CalcRate(moEnvParms *envelope, float *values, float duration, int count) override;
	void Evaluate3(moEnvParms *envelope, float time, const float *start, const float *rate, const float *end,
	               float *out) override;
};

// Only a declaration: exactly one source file has to define the object that all users share.
extern moDeclEffectEditLocal declEffectEditLocal;
