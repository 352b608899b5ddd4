#pragma once

#include "web/controls/Control.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace web {

using NotifyEvent = std::function<void(Control *sender)>;

// A container: a header band, a filter band, or a hidden holder of in-place editors.
class Panel : public Control {
public:
  Panel(Form &form, Control *parent, std::string name, const std::string &type = "panel");
  void setColor(Color color);
  Color color() const { return color_; }
  void setCaption(const std::string &caption) { set("caption", caption); }

private:
  Color color_ = clBtnFace;
};

class Label : public Control {
public:
  Label(Form &form, Control *parent, std::string name);
  void setCaption(const std::string &caption) { set("caption", caption); }
  std::string caption() const { return prop("caption").get<std::string>(); }
  void setFont(const std::string &family, int heightPx, Color color = clWindowText,
               bool underline = false);
  void setColor(Color color) { set("background", ToCss(color)); }
  NotifyEvent OnClick;
  void dispatch(const std::string &event, const json &args) override;

protected:
  void prepareRender() override { set("clickable", static_cast<bool>(OnClick)); }
};

// Shows one picture of an image list; the browser loads /res/icons/<index>.jpg.
class Image : public Control {
public:
  Image(Form &form, Control *parent, std::string name);
  void setPicture(int index) { set("picture", index); }
  int picture() const { return prop("picture").get<int>(); }
  void setStretch(bool stretch) { set("stretch", stretch); }
  NotifyEvent OnClick;
  void dispatch(const std::string &event, const json &args) override;
};

// A page of a PageControl. Its caption names it for the reader only: the page draws no tab bar.
class TabSheet : public Control {
public:
  TabSheet(Form &form, Control *parent, std::string name, std::string caption);
  const std::string &caption() const { return caption_; }

private:
  std::string caption_;
};

// Pages of which one is visible. The page draws no tab bar, so pages change only from code; the
// setting is kept for the reader and not sent.
class PageControl : public Control {
public:
  PageControl(Form &form, Control *parent, std::string name);
  void setActivePage(TabSheet *page);
  TabSheet *activePage() const { return active_; }
  void setTabBarVisible(bool visible) { tabBarVisible_ = visible; }
  bool tabBarVisible() const { return tabBarVisible_; }

private:
  TabSheet *active_ = nullptr;
  bool tabBarVisible_ = true;
};

using KeyPressEvent = std::function<void(Control *sender, char16_t &key)>;

class Edit : public Control {
public:
  Edit(Form &form, Control *parent, std::string name, const std::string &type = "edit");
  void setText(const std::string &text) { set("text", text); }
  std::string text() const { return prop("text").get<std::string>(); }
  void setEmptyText(const std::string &text) { set("emptyText", text); }
  void setColor(Color color);
  Color color() const { return color_; }
  void setReadOnly(bool readOnly) { set("readOnly", readOnly); }
  // Selects the whole text in the browser, so that what the user types next replaces it. Each call
  // is a change of its own.
  void selectAll() { set("selectAll", ++selections_); }
  // Only the keys the form listens to travel to the server (Enter); the handler gets the character.
  KeyPressEvent OnKeyPress;
  void applyValue(const json &value) override;
  void dispatch(const std::string &event, const json &args) override;

protected:
  void prepareRender() override;

private:
  Color color_ = clWindow;
  int selections_ = 0;
};

// An edit for whole numbers: the browser lets through digits and a leading minus sign. The server
// reads the text as typed.
class NumberEdit : public Edit {
public:
  NumberEdit(Form &form, Control *parent, std::string name);
  void setDecimalPrecision(int digits) { set("decimals", digits); }
};

// A pick-only list. Each item carries an integer object, as the list loaders attach keys.
class ComboBox : public Control {
public:
  struct Item {
    std::string text;
    std::int64_t object = 0;
  };
  ComboBox(Form &form, Control *parent, std::string name);

  void clearItems();
  void addItem(const std::string &text, std::int64_t object = 0);
  const std::vector<Item> &items() const { return items_; }
  int itemIndex() const { return itemIndex_; }
  // -1 selects nothing (empty text); an index out of range throws web::Error.
  void setItemIndex(int index);
  // The shown text: the selected item's, or empty.
  std::string text() const;
  void setColor(Color color);
  Color color() const { return color_; }
  NotifyEvent OnChange;

  void applyValue(const json &value) override;

protected:
  void prepareRender() override;

private:
  std::vector<Item> items_;
  bool itemsChanged_ = true;
  int itemIndex_ = -1;
  Color color_ = clWindow;
};

// The mask a button lays over another control while its click is being handled: it stays until the
// answer has been applied, the grids' new rows drawn.
struct ScreenMask {
  bool enabled = false;
  std::string message;
  Control *target = nullptr;
  Color color = clBlack;
  double opacity = 0.5;
};

class Button : public Control {
public:
  Button(Form &form, Control *parent, std::string name, const std::string &caption);
  void setCaption(const std::string &caption) { set("caption", caption); }
  void setScreenMask(const ScreenMask &mask);
  NotifyEvent OnClick;
  void dispatch(const std::string &event, const json &args) override;
};

class MenuItem : public Control {
public:
  MenuItem(Form &form, Control *parent, std::string name, const std::string &caption);
  void setCaption(const std::string &caption) { set("caption", caption); }
  std::string caption() const { return prop("caption").get<std::string>(); }
  // What the item does, for tests and tools (data-action): items beyond the written menus.
  void setAction(const std::string &action) { set("action", action); }
  NotifyEvent OnClick;
  void dispatch(const std::string &event, const json &args) override;
};

// A menu that opens only where the code pops it up.
class PopupMenu : public Control {
public:
  PopupMenu(Form &form, std::string name);
  // Opens the menu at x, y relative to the given control's top-left corner.
  void Popup(int x, int y, Control *relativeTo);
};

// Opens the browser's file chooser; the chosen file is sent at once and OnCompleted runs with the
// path of the uploaded file on the server (streamed to the temp folder) and the name the browser
// gave.
class FileUploadButton : public Control {
public:
  FileUploadButton(Form &form, Control *parent, std::string name, const std::string &caption);
  void setCaption(const std::string &caption) { set("caption", caption); }
  // The texts the browser shows during and after an upload, by their keys: uploading, pleaseWait,
  // uploadError, uploadTimeout, maxSizeError, maxFilesError.
  void setMessage(const std::string &key, const std::string &text);
  bool MultipleFiles = false;
  // The file name as the browser sent it, for the upload being completed.
  std::string FileName;
  std::function<void(Control *sender, const std::filesystem::path &uploaded)> OnCompleted;
};

} // namespace web
