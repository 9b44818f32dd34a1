#pragma once
// Pictures drawn as textures: the window turns a block of pixels into a
// texture its renderer can draw, through a hook it installs once its
// graphics context is up and takes away before the context goes. Without a
// hook (headless frames, or before the window exists) there are no textures
// and a view draws its picture another way.
//
// Interface thread only: the hook runs the graphics calls of the window's
// context.

#include <cstdint>

#include <imgui.h>

struct TextureHook {
    // Makes a texture of `pixels` (`width` x `height`, row by row from the
    // top, each pixel packed as IM_COL32 packs a colour) or, given one it made
    // before, replaces that one's picture. Null when it cannot.
    ImTextureID (*upload)(ImTextureID previous, const std::uint32_t* pixels, int width, int height) = nullptr;
    void (*release)(ImTextureID texture) = nullptr;
};

// The hook, or an empty one to take it away.
void SetTextureHook(const TextureHook& hook);
bool HasTextureHook();

// A texture the hook made, given back to it when it goes (unless the hook
// was taken away meanwhile: its context, and the texture, are gone then).
class OwnedTexture {
public:
    OwnedTexture() = default;
    ~OwnedTexture();
    OwnedTexture(const OwnedTexture&) = delete;
    OwnedTexture& operator=(const OwnedTexture&) = delete;

    // Shows `pixels` in the texture, made on first use. False without a hook
    // or when the upload fails; the texture is then dropped.
    bool Upload(const std::uint32_t* pixels, int width, int height);
    ImTextureID Id() const { return id_; }

private:
    void Release();

    ImTextureID id_ = nullptr;
};
