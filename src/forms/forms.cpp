#include "forms/forms.h"

namespace trelvo::forms {

TApplication* Application = nullptr;

TForm::TForm() = default;
TForm::~TForm() = default;

void TForm::Close() {
  if (Closed) return;
  Closed = true;
  // No close query or close handler: the close goes through. For the main form it ends the
  // application.
  if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

TFormDescription TForm::Description() const {
  return TFormDescription{ClassName,   Caption,  ClientWidth, ClientHeight,
                          BorderStyle, Position, Color,       Font};
}

TApplication::TApplication(std::unique_ptr<TWindowSystem> window_system)
    : Windows(std::move(window_system)) {}

TApplication::~TApplication() {
  if (Windows) Windows->DestroyWindow();
}

void TApplication::Initialize() {
  if (!Windows) Windows = OpenDefaultWindowSystem();
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  // This library keeps one form: the main one.
  if (!Main) Main = std::move(form);
}

void TApplication::Run() {
  if (!Main || !Windows) return;
  Windows->CreateWindow(Main->Description());
  // The show event comes before the window becomes visible.
  if (Main->OnShow) Main->OnShow(Main.get());
  Windows->ShowWindow(Main->Description());
  Windows->RunMessageLoop();
  Windows->DestroyWindow();
}

void TApplication::Terminate() {
  if (Terminated) return;
  Terminated = true;
  if (Windows) Windows->PostQuit();
}

}  // namespace trelvo::forms
