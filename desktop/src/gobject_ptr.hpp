// Small owning handles for GLib objects, so every reference the shell takes is
// dropped exactly once, on every path out of a function.
//
//   GObjectPtr<WebKitWebContext> context{webkit_web_context_new()};  // adopts
//   auto request = GObjectPtr<WebKitURISchemeRequest>::ref(raw);    // adds a ref
#pragma once

#include <glib-object.h>

#include <utility>

namespace moonbrick::desktop {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Adopts a reference the caller already owns (the "transfer full" results of GLib).
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  static GObjectPtr ref(T* borrowed) {
    if (borrowed != nullptr) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_ != nullptr) g_object_unref(ptr_);
  }

  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T* release() { return std::exchange(ptr_, nullptr); }

 private:
  T* ptr_ = nullptr;
};

// Owns a GError; `out()` hands GLib the slot to fill.
class GErrorPtr {
 public:
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  const char* message() const { return error_ != nullptr ? error_->message : "unknown error"; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

// Owns a string GLib allocated with g_malloc.
class GCharPtr {
 public:
  explicit GCharPtr(gchar* adopted) : text_(adopted) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(text_); }
  const gchar* get() const { return text_; }

 private:
  gchar* text_;
};

}  // namespace moonbrick::desktop
