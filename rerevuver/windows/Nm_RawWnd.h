// The window of a viewer conversation: made from a Window record (position,
// size, options, parent) or taken over from an existing window of the same
// thread (SubclassWnd). It passes the few messages viewers react to on to
// hooks, ends the thread's loop on close with ":quit_on_close:", and
// destroys the window with itself.
//
// Part of a conversation, on the thread of the apartment that owns it; the
// window belongs to that thread.
#pragma once

#include <memory>
#include <string>

#include "rerevuver/schema/LiveView.gen.h"
#include "rerevuver/windows/Nm_HWnd.h"
#include "rerevuver/windows/Nm_WndImpl.h"
#include "rerevuver/windows/Nm_WndLink.h"

namespace ks {

class Nm_RawWnd : public Nm_HWnd, public Nm_WndLink {
 public:
  Nm_RawWnd();
  // A window that still exists is hidden, detached and destroyed, a
  // subclassed one too.
  ~Nm_RawWnd() override;
  Nm_RawWnd(const Nm_RawWnd&) = delete;
  Nm_RawWnd& operator=(const Nm_RawWnd&) = delete;

  win::HWND hwnd() const override { return hwnd_; }

  // Makes the window under `parent` (0: a top-level window) from the record,
  // which it keeps, then runs initWndDerived. A window made by an earlier
  // record is destroyed first.
  virtual void create(win::HWND parent, std::unique_ptr<NMWindowRec> rec);
  // After the window exists (or failed to).
  virtual void initWndDerived() {}
  virtual void onSize(int width, int height) { (void)width, (void)height; }
  virtual void onPaint() {}
  virtual void onEraseBackground(bool& handled) { (void)handled; }

  // Message map 0: WM_CLOSE (":quit_on_close:" ends the thread's loop and
  // keeps the window), WM_PAINT, WM_SIZE and WM_ERASEBKGND to the hooks.
  bool processWindowMessage(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                            win::LRESULT& result, int mapId) override;
  void onFinalMessage() override;

  // Null before the first Window record.
  const NMWindowRec* windowRec() const { return rec_.get(); }
  // Whether the Window record's Options contain `word`.
  bool hasWindowOption(const char* word) const;

  // The style a Window record gives: a child of `parent`, or a top-level
  // window with a caption (resizable unless ":rtspsvr:").
  static win::DWORD styleFor(win::HWND parent, const std::string& options);

 private:
  void destroyWindow();

  std::unique_ptr<NMWindowRec> rec_;
  std::unique_ptr<Nm_WndImpl> impl_;
  win::HWND hwnd_ = 0;
};

}  // namespace ks
