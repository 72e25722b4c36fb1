#pragma once
// Where the virtual device hands volume and mute writes before its own controls store them, so
// the router can follow them on the real output. Called on the server's property threads.

namespace driver::device {

class ProxyControlSink {
public:
    virtual ~ProxyControlSink() = default;
    virtual void setProxyVolume(float scalar) = 0;
    virtual void setProxyMute(bool muted) = 0;
};

}  // namespace driver::device
