/* The reference of the window benchmarks: a bare WebKitGTK window, the same
 * size as the program's, loading a one-line page. Once the page has painted
 * (two animation frames after it loaded) it prints
 *   bare window: painted <ms>
 * with the milliseconds since the process started (the kernel's start time,
 * as the program's own start-up line counts them), and then stays open until
 * it is ended, so that its memory can be measured. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

/* Milliseconds since the kernel started this process: the 22nd field of
 * /proc/self/stat (clock ticks since boot) against the boot-time clock. */
static double elapsed_ms(void) {
  char buf[1024];
  FILE *f = fopen("/proc/self/stat", "r");
  if (!f) return 0;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char *p = strrchr(buf, ')');
  if (!p) return 0;
  unsigned long long ticks = 0;
  p += 2;
  for (int field = 3; field < 22 && p; ++field) {
    p = strchr(p, ' ');
    if (p) ++p;
  }
  if (!p || sscanf(p, "%llu", &ticks) != 1) return 0;
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6 - (double)ticks * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

static void on_painted(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer user) {
  (void)manager, (void)result, (void)user;
  printf("bare window: painted %.0f\n", elapsed_ms());
  fflush(stdout);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><p>Tarn Library</p><script>requestAnimationFrame(() => "
                            "requestAnimationFrame(() => webkit.messageHandlers.painted.postMessage(1)));</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
