// The drawing operations the chart needs of a surface. Colours, pens and brushes are palette
// indices (chart_palette.h). Coordinates are device pixels; rectangles are left, top, right,
// bottom with the right and bottom edges excluded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvin {

enum class PenStyle { Solid, Dash, Dot };
enum class TextAlign { Left, Right };

struct Pen {
    int colour = 0;
    PenStyle style = PenStyle::Solid;
    int width = 1;
};

inline constexpr int kNoBrush = -1;

struct TextExtent {
    int cx = 0;
    int cy = 0;
};

class ChartSurface {
  public:
    virtual ~ChartSurface() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;

    virtual void FillRect(int left, int top, int right, int bottom, int colour) = 0;
    // Outline with `pen`, inside with `brush` (kNoBrush: hollow).
    virtual void Rectangle(int left, int top, int right, int bottom, const Pen& pen, int brush) = 0;
    virtual void MoveTo(int x, int y) = 0;
    // A line from the current position to (x, y), which becomes the current position.
    virtual void LineTo(int x, int y, const Pen& pen) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom, const Pen& pen, int brush) = 0;
    virtual void RoundRect(int left, int top, int right, int bottom, int corner, const Pen& pen,
                           int brush) = 0;
    // `y` is the top of the text; the background stays (transparent text).
    virtual void TextOut(int x, int y, std::string_view text, TextAlign align, int colour) = 0;
    virtual TextExtent GetTextExtent(std::string_view text) = 0;
    // The narrow sans-serif chart face, `pixelHeight` high; vertical runs bottom to top.
    virtual void SelectFont(int pixelHeight, bool vertical = false) = 0;
    // Copies this surface onto `target` with its top-left corner at (x, y).
    virtual void CopyTo(ChartSurface& target, int x, int y) const = 0;
};

// Keeps every operation, for tests that check geometry. Text is 60% of the font height wide
// per character.
class RecordingSurface : public ChartSurface {
  public:
    enum class Op { Fill, Rect, Line, Ellipse, RoundRect, Text };
    struct Item {
        Op op;
        int x1, y1, x2, y2;
        int colour;  // fill, pen or text colour
        int brush;   // brush of shapes
        PenStyle style;
        int width;
        std::string text;
        TextAlign align;
        int font;
        bool vertical;
    };

    RecordingSurface(int width, int height) : width_(width), height_(height) {}
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void FillRect(int l, int t, int r, int b, int colour) override {
        Shape(Op::Fill, l, t, r, b, {colour, PenStyle::Solid, 0}, colour);
    }
    void Rectangle(int l, int t, int r, int b, const Pen& p, int brush) override {
        Shape(Op::Rect, l, t, r, b, p, brush);
    }
    void MoveTo(int x, int y) override { x_ = x, y_ = y; }
    void LineTo(int x, int y, const Pen& p) override {
        Shape(Op::Line, x_, y_, x, y, p, kNoBrush);
        x_ = x, y_ = y;
    }
    void Ellipse(int l, int t, int r, int b, const Pen& p, int brush) override {
        Shape(Op::Ellipse, l, t, r, b, p, brush);
    }
    void RoundRect(int l, int t, int r, int b, int, const Pen& p, int brush) override {
        Shape(Op::RoundRect, l, t, r, b, p, brush);
    }
    void TextOut(int x, int y, std::string_view text, TextAlign align, int colour) override {
        const TextExtent e = GetTextExtent(text);
        items.push_back({Op::Text, x, y, x + e.cx, y + e.cy, colour, kNoBrush, PenStyle::Solid, 0,
                         std::string(text), align, font_, vertical_});
    }
    TextExtent GetTextExtent(std::string_view text) override {
        return {static_cast<int>(text.size()) * font_ * 6 / 10, font_};
    }
    void SelectFont(int pixelHeight, bool vertical) override {
        font_ = pixelHeight;
        vertical_ = vertical;
    }
    void CopyTo(ChartSurface& target, int x, int y) const override {
        if (auto* r = dynamic_cast<RecordingSurface*>(&target))
            for (Item i : items) {
                i.x1 += x, i.x2 += x, i.y1 += y, i.y2 += y;
                r->items.push_back(i);
            }
    }

    // The texts drawn, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Item& i : items)
            if (i.op == Op::Text) out.push_back(i.text);
        return out;
    }
    const Item* FindText(std::string_view text) const {
        for (const Item& i : items)
            if (i.op == Op::Text && i.text == text) return &i;
        return nullptr;
    }

    std::vector<Item> items;

  private:
    void Shape(Op op, int l, int t, int r, int b, const Pen& p, int brush) {
        items.push_back({op,
                         l,
                         t,
                         r,
                         b,
                         p.colour,
                         brush,
                         p.style,
                         p.width,
                         {},
                         TextAlign::Left,
                         font_,
                         vertical_});
    }

    int width_, height_;
    int x_ = 0, y_ = 0;
    int font_ = 12;
    bool vertical_ = false;
};

}  // namespace torvin
