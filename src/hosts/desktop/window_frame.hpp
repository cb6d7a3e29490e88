#pragma once
// What the system frame would do for a window that has none: resizing from a thin band along the
// edges and corners, and moving by a press that the page's drag region hands over.
#include <optional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef union _GdkEvent GdkEvent;

namespace velto::gtk {

// In the order and with the values of GdkWindowEdge.
enum class Edge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

inline constexpr int kResizeBorder = 5;   // px of the band along each edge
inline constexpr int kResizeCorner = 16;  // px along an edge that count as the corner

// The edge a point of a width × height window resizes from; none inside the border.
std::optional<Edge> resize_edge_at(int x, int y, int width, int height, int border = kResizeBorder,
                                   int corner = kResizeCorner);

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The first size of a window that asks for `wanted`: no larger than the work area of the monitor
// (an empty area is unknown and limits nothing), and never below `minimum`.
WindowSize fit_to_work_area(WindowSize wanted, WindowSize minimum, WindowSize work_area);

// The work area (the monitor less its panels) of the monitor a new window opens on; empty when
// the display names none.
WindowSize primary_work_area();

class WindowFrame {
 public:
  // Puts the view into the window under four transparent edge bands.
  WindowFrame(GtkWindow* window, GtkWidget* view);
  ~WindowFrame();
  WindowFrame(const WindowFrame&) = delete;
  WindowFrame& operator=(const WindowFrame&) = delete;

  // A maximised or full-screen window has no edges to pull.
  void set_resizable_edges(bool on);
  // Moves the window by the press that is still held on the view; false when there is none.
  bool begin_move();

  // Event handlers (public for the C callbacks).
  void remember_press(GdkEvent* event);
  void forget_press(unsigned button);
  bool band_pressed(GdkEvent* event);
  void band_motion(GdkEvent* event);

 private:
  std::optional<Edge> edge_for(double x_root, double y_root);

  GtkWindow* window_;
  GtkWidget* view_;
  GtkWidget* bands_[4] = {};
  GdkEvent* press_ = nullptr;  // the last press of the left button while it is held
};

}  // namespace velto::gtk
