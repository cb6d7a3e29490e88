/* A drag source for tests on a bare X server: a small window at the given position that, when
   pressed, starts a drag of the given files as text/uri-list (what a file manager offers).
   Usage: velto_drag_source <x> <y> <file>... ; ends when the drag ends. */
#include <gtk/gtk.h>
#include <stdlib.h>

static char** uris;

static gboolean pressed(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  (void)data;
  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, (gint)event->button, (GdkEvent*)event,
                                  (gint)event->x, (gint)event->y);
  gtk_target_list_unref(targets);
  return TRUE;
}

static void data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                     gpointer user) {
  (void)widget, (void)context, (void)info, (void)time, (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static void drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user) {
  (void)widget, (void)context, (void)user;
  g_print("drag ended\n");
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    g_printerr("usage: velto_drag_source <x> <y> <file>...\n");
    return 2;
  }
  uris = g_new0(char*, argc - 2);
  for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velto-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(box, "button-press-event", G_CALLBACK(pressed), NULL);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(drag_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_print("ready\n");
  gtk_main();
  return 0;
}
