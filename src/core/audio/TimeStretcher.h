#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sonicStreamStruct;

// Changes the speed of interleaved 16-bit sound and keeps its pitch (libsonic,
// made for speech). The speed may change between two calls without a gap:
// what the stretcher holds plays on at the new speed.
class TimeStretcher {
public:
    TimeStretcher(unsigned sampleRate, unsigned channels);
    ~TimeStretcher();
    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    // False when the stream could not be made (no memory).
    bool isValid() const { return stream != nullptr; }
    void setSpeed(double speed);
    double speed() const { return currentSpeed; }

    // Takes frames of sound and appends to output what is ready of it.
    void process(const int16_t* samples, size_t frames, std::vector<int16_t>& output);
    // Appends everything still held: the end of the sound.
    void finish(std::vector<int16_t>& output);
    // Drops what it holds, as after a jump to another place.
    void clear();
    // True while sound given to it has not all come out.
    bool holdsSound() const { return held; }

private:
    struct StreamDeleter {
        void operator()(sonicStreamStruct* stream) const;
    };
    void readAvailable(std::vector<int16_t>& output);
    void makeStream();

    unsigned sampleRate;
    unsigned channels;
    double currentSpeed = 1.0;
    bool held = false;
    std::unique_ptr<sonicStreamStruct, StreamDeleter> stream;
};
