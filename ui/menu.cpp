/*
 * Runs the pull-down menu bar. runMenu builds a MenuEngine over the caller's MenuBar, which paints
 * the whole screen once and then reads keys or pointer clicks until a choice or Esc. Clicks are
 * turned into the keystrokes they stand for, so judge handles every input the same way. Arrows,
 * digits and hot letters move the current menu and item, and drawPullDown, itemHighlight and
 * titleHighlight repaint only what changed. The pull-down's size and column are kept between
 * repaints so the old box can be blanked before the next one is drawn.
 */
#include "ui/menu.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/version.hpp"
#include "platform/scan_codes.hpp"
#include "platform/text.hpp"
#include "ui/box_chars.hpp"
#include "ui/dialogs.hpp"
#include "ui/mouse.hpp"

namespace tervik {

namespace {

constexpr int kHighlight = 15;  // bright white on the normal text colour
// Columns between the bar's side edges; caption centring and pull-down placement are measured
// against it.
constexpr int kInnerWidth = kColumns - 2;
constexpr int kTitleRow = 2;
constexpr int kFirstTitleColumn = 2;
constexpr int kBarBottomRow = 3;
// Row of the pull-down's top edge; item k is drawn on row k + 4.
constexpr int kPullDownTop = 4;
constexpr int kHelpRow = 25;
constexpr int kMaxItems = kMostMenuItems;
// Slot 10 of each menu holds the help line shown on row 25 while that menu is current.
constexpr int kHelpSlot = kMostMenuItems + 1;

int length(std::string_view text) {
  return static_cast<int>(text.size());
}

// An empty or all-blank text gives an empty view.
std::string_view withoutTrailingBlanks(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The working state of one runMenu call; nothing survives the call.
class MenuEngine {
 public:
  // reopenItem 0 opens at the first item. shownItem_ also starts at 1, so the first itemHighlight
  // un-highlights item 1 before marking the reopened one.
  MenuEngine(Console& con, const MenuBar& bar, Integer foreground, Integer background,
             Integer backgroundChar, std::string_view caption, Integer reopenMenu,
             Integer reopenItem, bool mouseOn)
      : con_(con),
        bar_(bar),
        foreground_(foreground),
        background_(background),
        fill_(static_cast<char>(backgroundChar)),
        caption_(caption),
        mouseOn_(mouseOn),
        currentMenu_(reopenMenu),
        currentItem_(reopenItem == 0 ? 1 : reopenItem) {}

  // Returns only through judge, with a choice code or -1 for Esc; empty polls are skipped, so it
  // waits until one of these comes.
  Integer run() {
    // The terminal reports motion only while the pointer is to be drawn.
    con_.setPointerMotion(mouseOn_);
    setUp();
    for (;;) {
      const std::string key = nextKey();
      if (key.empty()) continue;
      if (const std::optional<int> choice = judge(key)) return static_cast<Integer>(*choice);
    }
  }

 private:
  void write(int row, int column, std::string_view text) {
    con_.moveCursor(row, column);
    con_.writeText(text);
  }
  void normalColors() { con_.setColors(foreground_, background_); }
  void highlightColors() { con_.setColors(kHighlight, foreground_); }

  // Slot 0 of each menu is its title; at() throws for a menu index of 9 or more.
  std::string_view title(int menu) const { return bar_.at(static_cast<std::size_t>(menu))[0]; }
  std::string_view item(int menu, int k) const {
    return bar_.at(static_cast<std::size_t>(menu))[static_cast<std::size_t>(k)];
  }
  // Item k's label as shown, "3. " followed by the item text for k = 3.
  std::string itemLabel(int k) const {
    return std::to_string(k) + ". " + std::string(item(currentMenu_, k));
  }
  // Titles are written back to back from column 2 with their own spacing, so a title starts after
  // the lengths of all titles before it: with "File  " and "Edit  ", menu 1 starts at column 8.
  int titleStart(int menu) const {
    int column = kFirstTitleColumn;
    for (int m = 0; m < menu; ++m) column += length(title(m));
    return column;
  }

  void setUp() {
    hidePointer(con_);
    normalColors();
    const std::string fillRow = repeat(kColumns, fill_);
    for (int row = 1; row <= kRows; ++row) write(row, 1, fillRow);
    highlightColors();
    write(kHelpRow, 1, repeat(kColumns, ' '));

    normalColors();
    drawMessageFrame(con_);  // the version box stands where actions talk to the user
    const std::string versionLine = "Tervik, Version " + std::string(kVersion);
    write(kMessageWindow.top + 1, toInteger((kColumns - length(versionLine)) / 2.0), versionLine);

    // Titles run until the first empty one or the ninth. Each title with a non-blank letter adds
    // its first such letter, upper-cased, to hotLetters_, so when every title has one, a letter's
    // position equals its menu's index.
    int titles = 0;
    while (titles < static_cast<int>(bar_.size()) && !title(titles).empty()) {
      const std::string_view t = title(titles);
      const auto first = t.find_first_not_of(' ');
      if (first != std::string_view::npos) hotLetters_ += upperCase(std::string(1, t[first]));
      ++titles;
    }
    lastMenu_ = titles - 1;

    // Centres the caption in the top edge; filler adds back the column an odd difference loses. A
    // caption of 11 gives h = 33 and filler = 1, so 1 + 33 + 11 + 1 + 33 + 1 = 80 columns.
    const int captionLength = length(caption_);
    const int h = (kInnerWidth - captionLength) / 2;
    const int filler =
        captionLength + 2 * h < kInnerWidth ? kInnerWidth - 2 * h - captionLength : 0;
    write(1, 1,
          box::kTopLeft + repeat(h, box::kHorizontal) + std::string(caption_) +
              repeat(filler, box::kHorizontal) + repeat(h, box::kHorizontal) + box::kTopRight);
    write(kTitleRow, 1, box::kVertical + repeat(kInnerWidth, ' ') + box::kVertical);
    std::string titleLine;
    for (int m = 0; m <= lastMenu_; ++m) titleLine += title(m);
    write(kTitleRow, kFirstTitleColumn, titleLine);
    write(kBarBottomRow, 1, barBottom());

    drawPullDown();
    titleHighlight();
  }

  static std::string barBottom() {
    return box::kBottomLeft + repeat(kInnerWidth, box::kHorizontal) + box::kBottomRight;
  }

  // The old box is blanked first with the size and column it was drawn at, which is why
  // itemCount_, boxWidth_ and boxColumn_ change only afterwards. The blank covers rows 4 to
  // itemCount_ + 5 and boxWidth_ + 6 columns from boxColumn_ - 1.
  void drawPullDown() {
    hidePointer(con_);
    normalColors();
    const std::string blank = repeat(boxWidth_ + 6, fill_);
    for (int i = 1; i <= itemCount_ + 2; ++i) write(i + 3, boxColumn_ - 1, blank);

    itemCount_ = 0;
    boxWidth_ = 0;
    // Items are slots 1 to 9 up to the first empty one; the width is the longest item text.
    while (itemCount_ < kMaxItems && !item(currentMenu_, itemCount_ + 1).empty()) {
      ++itemCount_;
      boxWidth_ = std::max(boxWidth_, length(item(currentMenu_, itemCount_)));
    }
    // A menu with no items gets no box and no highlight, and itemHighlight then does nothing
    // either.
    if (itemCount_ == 0) return;

    const int m = titleStart(currentMenu_);
    const int t = length(withoutTrailingBlanks(title(currentMenu_)));
    const int fullLength = length(title(currentMenu_));
    // The box starts 5 columns left of its title. If that would carry it past column 78, it is
    // pushed left so its right edge lands in column 80. It never starts left of column 2.
    int x = boxWidth_ + m > kInnerWidth ? kInnerWidth - 2 - boxWidth_ : m - 5;
    if (x < 2) x = 2;
    boxColumn_ = x;
    const int rightBorder = x + boxWidth_ + 4;

    // Row 3 is redrawn whole to close the previous notch. It is then opened under this title, with
    // corners at the title's first column and one past its last letter.
    write(kBarBottomRow, 1, barBottom());
    write(kBarBottomRow, m, box::kTopRight + repeat(t - 1, ' ') + box::kTopLeft);

    // Row 4 joins the box's top edge to the notch, so the title reads as a tab of the pull-down.
    write(kPullDownTop, x - 1, box::kTopLeft + repeat(m - x, box::kHorizontal));
    const int n = rightBorder - (m + fullLength - 1);
    write(kPullDownTop, m,
          box::kBottomRight + repeat(t - 1, ' ') + box::kBottomLeft + repeat(n, box::kHorizontal) +
              box::kTopRight);
    for (int k = 1; k <= itemCount_; ++k) {
      const std::string_view text = item(currentMenu_, k);
      // Label plus padding fills exactly boxWidth_ + 4 columns between the side edges at x - 1 and
      // rightBorder.
      write(k + kPullDownTop, x - 1,
            box::kVertical + itemLabel(k) + repeat(boxWidth_ - length(text) + 1, ' ') +
                box::kVertical);
    }
    write(itemCount_ + kPullDownTop + 1, x - 1,
          box::kBottomLeft + repeat(boxWidth_ + 4, box::kHorizontal) + box::kBottomRight);
    itemHighlight();
  }

  // Wraps the current item, from past the last to 1 and from below 1 to the last. It then rewrites
  // only two labels: shownItem_ plain and currentItem_ highlighted. shownItem_ must name a row of
  // the box now on screen.
  void itemHighlight() {
    if (itemCount_ == 0) return;
    if (currentItem_ > itemCount_) currentItem_ = 1;
    if (currentItem_ < 1) currentItem_ = itemCount_;
    normalColors();
    write(shownItem_ + kPullDownTop, boxColumn_, itemLabel(shownItem_));
    highlightColors();
    write(currentItem_ + kPullDownTop, boxColumn_, itemLabel(currentItem_));
    shownItem_ = currentItem_;
  }

  // titleColumn_ holds where the last highlight was drawn, so the previous menu's title is
  // rewritten plain there before the current one is highlighted with one trailing blank.
  void titleHighlight() {
    const int previousColumn = titleColumn_;
    titleColumn_ = titleStart(currentMenu_);
    normalColors();
    write(kTitleRow, previousColumn, title(previousMenu_));
    if (mouseOn_) hidePointer(con_);
    highlightColors();
    write(kTitleRow, titleColumn_, std::string(withoutTrailingBlanks(title(currentMenu_))) + " ");
    const std::string_view help = item(currentMenu_, kHelpSlot);
    // With an odd leftover the line is 79 columns, and the last column keeps the highlighted blank
    // drawn by setUp.
    const int h = (kColumns - length(help)) / 2;
    write(kHelpRow, 1, repeat(h, ' ') + std::string(help) + repeat(h, ' '));
    normalColors();
  }

  std::string nextKey() {
    // With the mouse on, each call first spends the poll pause inside readPointer. A button that
    // is down yields the click's key; otherwise the keyboard is polled, which may give "".
    if (mouseOn_) {
      const PointerPoll poll = readPointer(con_, mouseOn_);
      if (poll.buttonDown) return clickToKey(poll.row, poll.column);
    }
    return con_.pollKey();
  }

  // A click becomes the key it stands for: an item's digit, or the hot letter of a title.
  // Pre: row and column are the pointer's 0-based cell.
  std::string clickToKey(int row, int column) {
    std::string key;
    // The cell's own code, not charAt's reading: a fill of code 0 reads as a blank there and
    // would turn every empty cell beside the pull-down into the item of its row.
    const auto shown = con_.display().at(row + 1, column + 1).ch;
    // Item k is on screen row k + 4, which is 0-based row k + 3, so any cell on that row not
    // showing the fill yields the digit k.
    if (shown != static_cast<std::uint8_t>(fill_)) key = std::to_string(row - 3);
    // A click on a title's letter replaces the digit with that title's first letter.
    if (row == kTitleRow - 1 && con_.charAt(kTitleRow, column + 1) != ' ') {
      // The left frame is no word; a word that runs into it starts in column 2.
      if (column == 0) return "";
      // Walks left to the word's first letter, which judge then treats as a typed hot letter.
      int start = column + 1;
      while (start > kFirstTitleColumn && con_.charAt(kTitleRow, start - 1) != ' ') --start;
      key = std::string(1, static_cast<char>(con_.charAt(kTitleRow, start)));
    }
    return key;
  }

  std::optional<int> judge(const std::string& typed) {
    // Two-byte keys are extended keys, and their second byte is the scan code.
    if (typed.size() == 2) {
      judgeExtended(static_cast<unsigned char>(typed[1]));
      return std::nullopt;
    }
    if (typed.size() != 1) return std::nullopt;
    const char key = upperCase(typed)[0];
    if (key == keys::kEsc) return -1;
    // Enter picks the highlighted item: menu 2, item 3 gives 23.
    if (key == keys::kEnter) return choiceCode(currentMenu_, shownItem_);
    // Only digits that name an item of the open pull-down choose; other digits fall through to the
    // hot-letter search.
    if (key >= '1' && key <= '9' && key - '0' <= itemCount_) {
      currentItem_ = key - '0';
      itemHighlight();
      return choiceCode(currentMenu_, shownItem_);
    }
    searchHotLetter(key);
    return std::nullopt;
  }

  // Left and right wrap between menu 0 and lastMenu_ and open the new menu at item 1. Up and down
  // move within the pull-down, wrapping in itemHighlight, and redraw the title and its help line.
  void judgeExtended(unsigned char code) {
    switch (code) {
      case keys::kRight:
        previousMenu_ = currentMenu_;
        currentMenu_ = currentMenu_ >= lastMenu_ ? 0 : currentMenu_ + 1;
        openAtFirstItem(currentMenu_);
        break;
      case keys::kLeft:
        previousMenu_ = currentMenu_;
        currentMenu_ = currentMenu_ <= 0 ? lastMenu_ : currentMenu_ - 1;
        openAtFirstItem(currentMenu_);
        break;
      case keys::kDown:
        previousMenu_ = currentMenu_;
        ++currentItem_;
        itemHighlight();
        titleHighlight();
        break;
      case keys::kUp:
        previousMenu_ = currentMenu_;
        --currentItem_;
        itemHighlight();
        titleHighlight();
        break;
      default: break;
    }
  }

  // Repeated presses of a letter that several titles share step through them in menu order.
  void searchHotLetter(char key) {
    // Searches hotLetters_ from searchMark_, then from the start. With "FEDF", F opens menu 0, a
    // second F opens menu 3, and a third opens menu 0 again.
    std::size_t found = std::string::npos;
    if (searchMark_ != 0) found = hotLetters_.find(key, static_cast<std::size_t>(searchMark_));
    if (found == std::string::npos) found = hotLetters_.find(key);
    if (found == std::string::npos) return;
    previousMenu_ = currentMenu_;
    currentMenu_ = static_cast<int>(found);
    // The mark is one past the found letter, so the next press of the same letter looks beyond
    // this menu.
    openAtFirstItem(static_cast<int>(found) + 1);
  }

  // shownItem_ is reset along with currentItem_ because drawPullDown blanks the old box, and the
  // old row may lie past the new menu's items.
  void openAtFirstItem(int mark) {
    searchMark_ = mark;
    currentItem_ = 1;
    shownItem_ = 1;
    drawPullDown();
    titleHighlight();
  }

  Console& con_;
  const MenuBar& bar_;
  int foreground_ = 7;
  int background_ = 0;
  // Cast from backgroundChar; clickToKey compares screen cells against it.
  char fill_ = 0;
  std::string_view caption_;
  bool mouseOn_ = false;
  int lastMenu_ = 0;
  std::string hotLetters_;
  int currentMenu_ = 0;
  int currentItem_ = 1;
  int shownItem_ = 1;
  int itemCount_ = 0;  // of the pull-down now on screen, as are the width and column
  int boxWidth_ = 0;
  int boxColumn_ = 2;
  int titleColumn_ = kFirstTitleColumn;
  int previousMenu_ = 0;
  int searchMark_ = 0;  // 1-based position in hotLetters_ after which the next search starts
};

}  // namespace

Integer runMenu(Console& con, const MenuBar& menuBar, Integer foreground, Integer background,
                Integer backgroundChar, std::string_view caption, Integer reopenMenu,
                Integer reopenItem, bool mouseOn) {
  // A fresh engine for each call, so nothing but the screen outlasts it.
  MenuEngine engine(con, menuBar, foreground, background, backgroundChar, caption, reopenMenu,
                    reopenItem, mouseOn);
  return engine.run();
}

}  // namespace tervik
