// A test RTSP server on 127.0.0.1 only: a live picture made and encoded on the fly, at
// rtsp://127.0.0.1:PORT/stream, 320 x 240 at 10 frames a second.
//
// usage: rtsp-server [--port N] [--codec mjpeg|h264] [--scene ball|still]
//                    [--user NAME --password WORD]
// With a user, the stream is served only to a client that gives that user and password (Basic
// authentication).
// Prints "port N" once it listens (N is a free port when --port is 0 or absent), then serves
// until it is killed.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  std::string port = "0";
  std::string codec = "mjpeg";
  std::string scene = "ball";
  std::string user;
  std::string password;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = argv[i + 1];
    if (std::strcmp(argv[i], "--codec") == 0) codec = argv[i + 1];
    if (std::strcmp(argv[i], "--scene") == 0) scene = argv[i + 1];
    if (std::strcmp(argv[i], "--user") == 0) user = argv[i + 1];
    if (std::strcmp(argv[i], "--password") == 0) password = argv[i + 1];
  }
  const std::string source =
      scene == "still" ? "videotestsrc is-live=true pattern=smpte num-buffers=1 ! imagefreeze"
                       : "videotestsrc is-live=true pattern=ball background-color=0xff506070";
  const std::string encoder = codec == "h264"
                                  ? "x264enc tune=zerolatency key-int-max=10 ! rtph264pay"
                                  : "jpegenc ! rtpjpegpay";
  const std::string launch = "( " + source +
                             " ! video/x-raw,format=I420,width=320,height=240,framerate=10/1 ! " +
                             encoder + " name=pay0 )";

  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, "127.0.0.1");
  gst_rtsp_server_set_service(server, port.c_str());
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  if (!user.empty()) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING,
                                             "camera-user", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
    GstRTSPPermissions* permissions = gst_rtsp_permissions_new();
    gst_rtsp_permissions_add_role(permissions, "camera-user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                  G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                  G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_rtsp_media_factory_set_permissions(factory, permissions);
    gst_rtsp_permissions_unref(permissions);
  }
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  gst_rtsp_mount_points_add_factory(mounts, "/stream", factory);
  g_object_unref(mounts);
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    std::fprintf(stderr, "rtsp-server: cannot listen on 127.0.0.1:%s\n", port.c_str());
    return 1;
  }
  std::printf("port %d\n", gst_rtsp_server_get_bound_port(server));
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
