/* A drag source for the window tests: a small window at the top left of the
 * display whose label can be dragged, carrying the address given as the
 * first argument as a link (text/uri-list and text/plain). It prints
 * "ready" once shown and "data-requested" each time a drop target asks for
 * the dragged data, so a test knows the drag reached its target. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static const char *address;

static void on_data_get(GtkWidget *widget, GdkDragContext *context, GtkSelectionData *data, guint info, guint time,
                        gpointer user) {
  (void)widget, (void)context, (void)time, (void)user;
  if (info == 0) {
    const char *uris[] = {address, NULL};
    gtk_selection_data_set_uris(data, (gchar **)uris);
  } else {
    gtk_selection_data_set_text(data, address, -1);
  }
  printf("data-requested\n");
  fflush(stdout);
}

static gboolean say_ready(gpointer user) {
  (void)user;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  address = argv[1];
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tarn-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("link"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{(gchar *)"text/uri-list", 0, 0}, {(gchar *)"text/plain", 0, 1}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2, GDK_ACTION_COPY | GDK_ACTION_LINK);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  g_timeout_add(300, say_ready, NULL);
  gtk_main();
  return 0;
}
