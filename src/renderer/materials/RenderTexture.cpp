#include "renderer/materials/RenderTexture.h"

#include <GL/glew.h>

#include "renderer/images/Image.h"
#include "renderer/system/RenderSystemLocal.h"

bool kaRenderTexture::initSucceeds = true;
int kaRenderTexture::initCalls = 0;
int kaRenderTexture::destroyed = 0;

kaRenderTexture::kaRenderTexture(kaImage *color, kaImage *depth) : depthImage(depth) {
	if (color != nullptr) {
		colorImages.push_back(color);
	}
}

kaRenderTexture::~kaRenderTexture() {
	destroyed++;
}

void kaRenderTexture::AddRenderImage(kaImage *image) {
	if (image != nullptr) {
		colorImages.push_back(image);
	}
}

bool kaRenderTexture::InitRenderTexture() {
	initCalls++;
	return initSucceeds;
}

bool kaRenderTexture::Resize(int width, int height) {
	bool ok = true;
	for (kaImage *image : colorImages) {
		ok = image->Resize(width, height) && ok;
	}
	if (depthImage != nullptr) {
		ok = depthImage->Resize(width, height) && ok;
	}
	return ok;
}

kaImage *kaRenderTexture::GetColorImage(int index) const {
	return index >= 0 && index < NumColorImages() ? colorImages[index] : nullptr;
}

int kaRenderTexture::GetWidth() const {
	if (!colorImages.empty()) {
		return colorImages[0]->opts.width;
	}
	return depthImage != nullptr ? depthImage->opts.width : 0;
}

int kaRenderTexture::GetHeight() const {
	if (!colorImages.empty()) {
		return colorImages[0]->opts.height;
	}
	return depthImage != nullptr ? depthImage->opts.height : 0;
}

void kaRenderTexture::BindNull() {}

static kaRenderTexture *defaultRenderTarget = nullptr;

void R_SetDefaultRenderTarget(kaRenderTexture *target) {
	defaultRenderTarget = target;
}

kaRenderTexture *R_DefaultRenderTarget() {
	return defaultRenderTarget;
}

