#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::testing {

// A screen-space canvas on the whole screen.
inline platform::SceneObject* MakeCanvas(platform::Engine& engine) {
  platform::SceneObject* root = engine.CreateObject("Canvas");
  root->AddComponent<platform::RectTransform>();
  root->AddComponent<platform::Canvas>()->FitScreen();
  return root;
}

// A child placed between two anchors of its parent's rectangle.
inline platform::SceneObject* Placed(platform::Engine& engine, platform::SceneObject* parent,
                                     platform::Vector2 anchorMin, platform::Vector2 anchorMax,
                                     const std::string& name = "Widget") {
  platform::SceneObject* object = engine.CreateObject(name, parent->transform());
  auto* rect = object->AddComponent<platform::RectTransform>();
  rect->set_anchorMin(anchorMin);
  rect->set_anchorMax(anchorMax);
  rect->set_sizeDelta({0, 0});
  rect->set_anchoredPosition({0, 0});
  return object;
}

// The pixel at (x, y) from the top left as 0xRRGGBB, un-premultiplied to the black it was
// drawn over (the surface is opaque).
inline std::uint32_t PixelAt(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

inline int Channel(std::uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

// PNG bytes of a picture with the colours (0xRRGGBB) of `rows`, the top row first.
inline std::vector<std::uint8_t> GridPng(const std::vector<std::vector<std::uint32_t>>& rows) {
  const int height = static_cast<int>(rows.size());
  const int width = height == 0 ? 0 : static_cast<int>(rows.front().size());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < height; ++y) {
    auto* row =
        reinterpret_cast<std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface));
    for (int x = 0; x < width; ++x) {
      row[x] = 0xFF000000u | rows[y][x];
    }
  }
  cairo_surface_mark_dirty(surface);
  std::vector<std::uint8_t> bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* chunk, unsigned int length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
        out->insert(out->end(), chunk, chunk + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// PNG bytes of a `width`×`height` picture whose columns take the colours in turn.
inline std::vector<std::uint8_t> StripedPng(int width, int height,
                                            const std::vector<std::uint32_t>& columns) {
  std::vector<std::uint32_t> row;
  for (int x = 0; x < width; ++x) {
    row.push_back(columns[static_cast<std::size_t>(x) * columns.size() / width]);
  }
  return GridPng(std::vector<std::vector<std::uint32_t>>(height, row));
}

}  // namespace qorvale::testing
