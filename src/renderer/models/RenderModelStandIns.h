#pragma once

#include "renderer/models/RenderModelStatic.h"

// Model kinds whose readers have not landed. Each is a static model that cannot read its file, so
// it becomes the default cube with the usual warning and stays registered under its name.
class kaRenderModelStandInFile : public kaRenderModelStatic {
public:
	void InitFromFile(const char *fileName) override;

protected:
	explicit kaRenderModelStandInFile(const char *kindName) : kind(kindName) {}

private:
	const char *kind;
};

// Particle models.
class kaRenderModelPrt : public kaRenderModelStandInFile {
public:
	kaRenderModelPrt() : kaRenderModelStandInFile("kaRenderModelPrt::InitFromFile") {}
};

// The built-in sprite "_SPRITE": until sprites land it draws nothing of its own.
class kaRenderModelSprite : public kaRenderModelStatic {
public:
	bool IsLoaded() override { return true; }
};
