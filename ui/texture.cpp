/*
 * Keeps the one installed hook, which OwnedTexture objects share to make, repaint and free their
 * textures.
 */
#include "ui/texture.h"

namespace {

TextureHook installedHook;

} // namespace

void SetTextureHook(const TextureHook& hook)
{
    installedHook = hook;
}

bool HasTextureHook()
{
    return installedHook.upload != nullptr;
}

OwnedTexture::~OwnedTexture()
{
    Release();
}

bool OwnedTexture::Upload(const std::uint32_t* pixels, int width, int height)
{
    if (!HasTextureHook() || width <= 0 || height <= 0) {
        Release();
        return false;
    }
    id_ = installedHook.upload(id_, pixels, width, height);
    return id_ != nullptr;
}

void OwnedTexture::Release()
{
    if (id_ != nullptr && installedHook.release != nullptr) {
        installedHook.release(id_);
    }
    // Cleared even without a hook, so a later Upload passes null and asks for a new texture.
    id_ = nullptr;
}
