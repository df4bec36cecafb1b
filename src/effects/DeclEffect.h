#pragma once

#include "effects/SegmentTemplate.h"
#include "engine/decls/DeclManager.h"
#include "lib/containers/List.h"

// An effect declaration: its segments in text order and what Finish derives from them (durations,
// bounding size, summary flags). The runtime only reads it; the editor changes it and keeps a
// snapshot to revert to. The game and renderer modules call declarations by slot, so the virtual
// operations keep kaDecl's order.

// Summary flags, recomputed by Finish from the segments.
enum : unsigned int {
	ETFLAG_HAS_SOUND = 0x1,
	ETFLAG_USES_ENDORIGIN = 0x2,
	ETFLAG_ATTENUATES = 0x4,
	// Never set by Finish, which keeps it as it is.
	ETFLAG_KEPT = 0x8,
	ETFLAG_USES_MATERIAL_COLOR = 0x10,
	ETFLAG_ORIENTATE_IDENTITY = 0x20,
	ETFLAG_HAS_PHYSICS = 0x80
};

class moDeclEffect : public kaDecl {
public:
	moDeclEffect();
	~moDeclEffect() override;
	moDeclEffect(const moDeclEffect &) = delete;

	bool SetDefaultText() override;
	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override;
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;

	void Init();
	void Finish();
	float CalculateBounds();
	// segment -1: the whole effect; an index out of range costs 0.
	float EvaluateCost(int count, int segment = -1) const;
	void SetMinDuration(float d);
	void SetMaxDuration(float d);
	int AddSegment(const moSegmentTemplate &segment);
	void DeleteSegment(int index);
	// The last segment of that name, without regard to case; null when none.
	moSegmentTemplate *GetSegmentTemplate(const char *name);
	const moSegmentTemplate *GetSegmentTemplate(const char *name) const;
	// The first segment of that name; -1, with a warning, when none.
	int GetTrailSegmentIndex(const kaStr &name);
	bool Compare(const moDeclEffect &other) const;
	bool CompareToEditorOriginal() const;
	// Keeps this declaration's play and loop counts and its snapshot.
	void CopyData(const moDeclEffect &other);
	moDeclEffect &operator=(const moDeclEffect &other);
	void CreateEditorOriginal();
	void RevertToEditorOriginal();
	void DeleteEditorOriginal();

	int GetNumSegmentTemplates() const { return segmentTemplates.Num(); }
	moSegmentTemplate *GetSegmentTemplate(int index) { return &segmentTemplates[index]; }
	const moSegmentTemplate *GetSegmentTemplate(int index) const { return &segmentTemplates[index]; }
	unsigned int GetFlags() const { return flags; }
	float GetMinDuration() const { return minDuration; }
	float GetMaxDuration() const { return maxDuration; }
	float GetCutOffDistance() const { return cutOffDistance; }
	float GetSize() const { return size; }
	const moDeclEffect *GetEditorOriginal() const { return editorOriginal; }

	// How many effect declarations are being parsed inside one another right now.
	static int ParseDepth() { return parseDepth; }

	moDeclEffect *editorOriginal;
	unsigned int flags;
	float minDuration;
	float maxDuration;
	float cutOffDistance;
	float size;
	kaList<moSegmentTemplate> segmentTemplates;
	int playCount;
	int loopCount;

private:
	static int parseDepth;
};

kaDecl *velMor_AllocIntegratedVUZDeclEffect();
bool velMor_IsIntegratedVUZDeclEffect(const kaDecl *decl);
