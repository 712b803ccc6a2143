/*
 * ch365sim.h - control interface of the simulated QDX5120 cards inside
 * libCH365DLL, for tests and tools.
 *
 * libCH365DLL holds up to 50 simulated cards at bridge indexes 0..49.  On its
 * first use it loads the INI file named by the environment variable
 * CH365_SIM_CONFIG (no variable: no cards).  The functions below replace that
 * configuration, drive the simulator's clock, inject faults and look at a
 * card's state without going through the bridge.  sim/README.md describes
 * the configuration keys and the behaviour of the model.
 *
 * Whether the bridge functions serve the simulated cards or real ones is
 * chosen once per process (ch365hw.h): the simulated cards with
 * CH365_BACKEND=sim, real ones with CH365_BACKEND=hw, and without it the
 * simulated cards when CH365_SIM_CONFIG is set or when the program sets the
 * simulator up before its first bridge call.  ch365sim_reset(),
 * ch365sim_load_config_string() and ch365sim_load_config_file() are the
 * set-up calls.  No other function here chooses: asking the simulator
 * something (ch365sim_last_error(), ch365sim_has_card(), ...) leaves the
 * choice to the first bridge call.
 *
 * A typical test:
 *
 *     ch365sim_reset();                       // no cards, real clock
 *     ch365sim_use_virtual_clock(1);
 *     if (ch365sim_load_config_string("[card.0]\nwiring = loopback\n", NULL) != 0)
 *         fail(ch365sim_last_error());
 *     ...drive card 0 through the bridge or the qdx5120 library...
 *     ch365sim_advance_us(25000);             // 25 ms pass for the counters
 *
 * Conventions: functions that take a card index return -1 when there is no
 * card at that index (or an argument is out of range) and 0 on success.
 * Calls are thread-safe: one lock guards the whole simulator.  Every call
 * other than the loaders and ch365sim_reset() first loads CH365_SIM_CONFIG if
 * nothing has been loaded yet.
 *
 * With a state_dir (and the real clock), a card's state is shared with the
 * other processes that use the same folder, one at a time (sim/README.md,
 * "State between programs"): the functions that reach a card's state (the
 * register and EEPROM peeks and pokes, ch365sim_counter,
 * ch365sim_set_external_hz, ch365sim_set_fault) take the card for the call
 * when this process has not opened it, and return -1 while another process
 * holds it.  On the virtual clock every card keeps its state in the process.
 */
#ifndef CH365SIM_H
#define CH365SIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(CH365_BUILDING) && !defined(_WIN32)
#define CH365SIM_API __attribute__((visibility("default")))
#else
#define CH365SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Configuration ------------------------------------------------------
 * The three set-up calls: each also chooses the simulator for the bridge
 * functions, as described above. */

/* Replaces all cards with those of an INI text.  base_dir is the folder that
 * a relative state_dir is taken from (NULL: the current folder).  0 on
 * success; -1 on an error, which leaves no cards at all, prints one line to
 * stderr and is kept for ch365sim_last_error().  Cards loaded before are
 * dropped (an EEPROM write whose cycle has run out is stored first).  The
 * clock keeps its mode. */
CH365SIM_API int ch365sim_load_config_string(const char *ini, const char *base_dir);

/* The same for an INI file; a relative state_dir is taken from the file's
 * folder.  path NULL: the file named by CH365_SIM_CONFIG (no variable: no
 * cards, result 0). */
CH365SIM_API int ch365sim_load_config_file(const char *path);

/* No cards, the real clock, no clock step, no last error. */
CH365SIM_API void ch365sim_reset(void);

/* The last configuration error, "file:line: problem", or "" when the last
 * load succeeded.  Valid until the next load or reset. */
CH365SIM_API const char *ch365sim_last_error(void);

/* 1 when a card sits at the index, 0 otherwise. */
CH365SIM_API int ch365sim_has_card(uint32_t index);

/* ---- Clock ---------------------------------------------------------------
 * One clock drives the counters and the EEPROM timing of all cards.  It is
 * the monotonic real-time clock by default.  The virtual clock stands still
 * until a test advances it, so counter and EEPROM timing can be checked
 * without sleeping. */

/* on != 0: switch to the virtual clock, which starts at the current time
 * rounded up to a whole second (so every whole-Hz pulse source starts on a
 * tick).  on == 0: back to real time, continuing from the virtual time. */
CH365SIM_API void ch365sim_use_virtual_clock(int on);

/* Moves the virtual clock on by us microseconds: 0, or -1 with the real clock. */
CH365SIM_API int ch365sim_advance_us(uint64_t us);

/* With the virtual clock, every bridge register access first moves it on by
 * us microseconds (0, the default, turns this off).  Lets the card library's
 * EEPROM polling see time pass while the clock is virtual. */
CH365SIM_API void ch365sim_set_clock_step_us(uint32_t us);

/* The simulator's time in microseconds (an arbitrary origin). */
CH365SIM_API uint64_t ch365sim_now_us(void);

/* ---- Registers and EEPROM, without the bridge ---------------------------
 * width is 1, 2 or 4 bytes; offset is relative to the card's I/O base.
 * Neither needs the card to be open, neither counts as an access, and
 * neither is affected by faults.  Addresses of the EEPROM wrap at its
 * capacity. */

/* What the register holds: readable registers read as through the bridge
 * (input word, output word, EEPROM data and status, current or latched
 * counts, IDs); write-only registers give their last written value (0x14,
 * 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x4C, 0xFA).  Offsets without a register of
 * that width read 0.  -1 for no card, a bad width or outside the window. */
CH365SIM_API int ch365sim_reg_peek(uint32_t index, uint32_t offset, uint32_t width, uint32_t *value);

/* A register write as through the bridge (with all its effects), ignoring
 * refused offsets, a vanished card and whether the card is open. */
CH365SIM_API int ch365sim_reg_poke(uint32_t index, uint32_t offset, uint32_t width, uint32_t value);

/* count bytes of the EEPROM from address on. */
CH365SIM_API int ch365sim_eeprom_peek(uint32_t index, uint32_t address, uint8_t *bytes, size_t count);

/* Stores count bytes at once (no write cycle) and saves the card's image
 * file when a state folder is configured. */
CH365SIM_API int ch365sim_eeprom_poke(uint32_t index, uint32_t address, const uint8_t *bytes, size_t count);

/* EEPROM capacity in bytes, or 0 for no card. */
CH365SIM_API uint32_t ch365sim_eeprom_size(uint32_t index);

/* ---- Counters ----------------------------------------------------------- */

typedef struct ch365sim_counter_info {
    uint16_t count;    /* current count (also while the counts are latched) */
    uint16_t terminal; /* terminal value */
    uint8_t enabled;   /* 1: counting */
    uint8_t external;  /* 1: counts its external source */
    uint8_t cascaded;  /* 1: its pair is cascaded */
    uint8_t output_enabled;
    uint8_t output;  /* output level, 0 or 1; 0 while the output is disabled */
    uint8_t latched; /* 1: the block is locked; reads give latched_count */
    uint16_t latched_count;
    uint32_t external_hz; /* pulse rate of its external source */
    uint64_t wraps;       /* wraps since the card was loaded */
} ch365sim_counter_info;

/* State of counter (0..15), brought up to the current time. */
CH365SIM_API int ch365sim_counter(uint32_t index, uint32_t counter, ch365sim_counter_info *info);

/* Pulse rate of a counter's external source, 0..10000000 Hz. */
CH365SIM_API int ch365sim_set_external_hz(uint32_t index, uint32_t counter, uint32_t hz);

/* ---- Inputs and faults -------------------------------------------------- */

#define CH365SIM_WIRING_LOOPBACK 0 /* input k reads the complement of output k */
#define CH365SIM_WIRING_OPEN 1     /* inputs read 0 */

/* Wiring of the inputs and the bits forced to 0 (stuck_low) or to 1
 * (stuck_high) on top of it.  -1 when the two masks share a bit. */
CH365SIM_API int ch365sim_set_inputs(uint32_t index, int wiring, uint32_t stuck_low, uint32_t stuck_high);

#define CH365SIM_FAULT_GONE 1               /* the card disappears: opens fail, every access fails */
#define CH365SIM_FAULT_EEPROM_NEVER_READY 2 /* read commands never set status bit 0 */
#define CH365SIM_FAULT_EEPROM_ALWAYS_BUSY 3 /* write commands keep status bit 1 for ever, store nothing */

/* Sets (on != 0) or clears a fault.  Clearing an EEPROM fault abandons the
 * command that it held up and one waiting behind it: the status clears and
 * nothing is stored. */
CH365SIM_API int ch365sim_set_fault(uint32_t index, int fault, int on);

/* Bridge writes at offset (any width) fail (on != 0) or work again. */
CH365SIM_API int ch365sim_refuse_write(uint32_t index, uint32_t offset, int on);

/* ---- Access counts -------------------------------------------------------
 * Every bridge read and write call at an index with a card is counted,
 * whether it succeeds or not; per offset, those that address the card's
 * window, at the offset where they start.  So the number of times 7 was
 * written to 0xFA on opening is
 * ch365sim_access_count(i, CH365SIM_WRITES, 0xFA). */

#define CH365SIM_READS 0
#define CH365SIM_WRITES 1
#define CH365SIM_ALL (-1) /* offset: all accesses at the index */

/* Reads or writes at offset (0..255, or CH365SIM_ALL); 0 for no card. */
CH365SIM_API uint64_t ch365sim_access_count(uint32_t index, int kind, int32_t offset);

/* Sets all access counts of the card to 0. */
CH365SIM_API int ch365sim_clear_access_counts(uint32_t index);

/* Opens of the index not yet closed (CH365mOpenDevice less
 * CH365mCloseDevice), or -1 for no card. */
CH365SIM_API int ch365sim_open_count(uint32_t index);

#ifdef __cplusplus
}
#endif

#endif /* CH365SIM_H */
