/* The EZ-USB controller as the firmware sees it.
 *
 * The chip's USB engine, port C and endpoint buffers sit in external data
 * space (MOVX) at fixed addresses; the processor's own registers are special
 * function registers. Each register is declared once here at its address, so
 * that C code reads and writes it by name and the firmware's inline assembly
 * uses the same names with a leading underscore (_OUTC, _SCON0, _TI).
 * Bit masks are named after their register. Only what the firmware uses is
 * declared.
 */
#ifndef EZUSB_REGS_H
#define EZUSB_REGS_H

#define EZUSB_XREG(addr, name) __xdata __at(addr) volatile unsigned char name

/* External data registers. */
EZUSB_XREG(0x7F92, CPUCS);      /* bit 3: processor clock doubled */
EZUSB_XREG(0x7F95, PORTCCFG);   /* port C alternate functions: serial pins, memory strobes */
EZUSB_XREG(0x7F98, OUTC);       /* port C output latches (PC4, PC5) */
EZUSB_XREG(0x7F9B, PINSC);      /* port C pin levels (PC2, PC3, PC6, PC7 read) */
EZUSB_XREG(0x7F9E, OEC);        /* port C output enables */
EZUSB_XREG(0x7FA1, ISOCTL);     /* bit 0: isochronous endpoints off, 0x2000-0x27FF is data RAM */
EZUSB_XREG(0x7FA9, IN07IRQ);    /* IN endpoint requests, 1 clears */
EZUSB_XREG(0x7FAA, OUT07IRQ);   /* OUT endpoint requests, 1 clears */
EZUSB_XREG(0x7FAB, USBIRQ);     /* USB requests, 1 clears */
EZUSB_XREG(0x7FAC, IN07IEN);    /* IN endpoint interrupt enables */
EZUSB_XREG(0x7FAD, OUT07IEN);   /* OUT endpoint interrupt enables */
EZUSB_XREG(0x7FAE, USBIEN);     /* USB interrupt enables, bits as USBIRQ */
EZUSB_XREG(0x7FAF, USBBAV);     /* autovector, breakpoint control */
EZUSB_XREG(0x7FB2, BPADDRH);    /* breakpoint address, high byte */
EZUSB_XREG(0x7FB3, BPADDRL);    /* breakpoint address, low byte */
EZUSB_XREG(0x7FB4, EP0CS);      /* endpoint 0 control and status */
EZUSB_XREG(0x7FB5, IN0BC);      /* write: arm EP0 IN with n bytes */
EZUSB_XREG(0x7FB6, IN1CS);      /* EP1 IN control and status */
EZUSB_XREG(0x7FB7, IN1BC);      /* write: arm EP1 IN */
EZUSB_XREG(0x7FC5, OUT0BC);     /* write: arm EP0 OUT; read: bytes received */
EZUSB_XREG(0x7FC8, OUT2CS);     /* EP2 OUT control and status */
EZUSB_XREG(0x7FC9, OUT2BC);     /* write: arm EP2 OUT */
EZUSB_XREG(0x7FD4, SUDPTRH);    /* descriptor the chip sends: high byte first */
EZUSB_XREG(0x7FD5, SUDPTRL);    /* ... then low byte, which starts the transfer */
EZUSB_XREG(0x7FD6, USBCS);      /* connection, renumeration, resume signalling, wake-up source */
EZUSB_XREG(0x7FD7, TOGCTL);     /* data toggle control */
EZUSB_XREG(0x7FDD, USBPAIR);    /* endpoint pairing (double buffering) */
EZUSB_XREG(0x7FDE, IN07VAL);    /* IN endpoints valid */
EZUSB_XREG(0x7FDF, OUT07VAL);   /* OUT endpoints valid */

/* Endpoint buffers, 64 bytes each, and the SETUP packet. */
__xdata __at(0x7DC0) volatile unsigned char OUT2BUF[64];
__xdata __at(0x7E80) volatile unsigned char IN1BUF[64];
__xdata __at(0x7EC0) volatile unsigned char OUT0BUF[64];
__xdata __at(0x7F00) volatile unsigned char IN0BUF[64];
__xdata __at(0x7FE8) volatile unsigned char SETUPDAT[8];

/* Endpoint control/status registers by endpoint number: INnCS, OUTnCS. */
#define EZUSB_IN_CS_ADDR(n)  (0x7FB4 + 2 * (n))
#define EZUSB_OUT_CS_ADDR(n) (0x7FC4 + 2 * (n))

/* Special function registers. */
__sfr __at(0x81) SP;            /* stack pointer */
__sfr __at(0x82) DPL;           /* data pointer 0 */
__sfr __at(0x83) DPH;
__sfr __at(0x86) DPS;           /* data pointer select: kept 0 */
__sfr __at(0x87) PCON;          /* bit 0: idle */
__sfr __at(0x8E) CKCON;         /* bits 0-2: external memory stretch */
__sfr __at(0x91) EXIF;          /* bit 4: USB interrupt request */
__sfr __at(0x98) SCON0;         /* serial port 0 control */
__sfr __at(0x99) SBUF0;         /* serial port 0 data */
__sfr __at(0xA8) IE;            /* interrupt enables */
__sfr __at(0xC8) T2CON;         /* Timer 2 control */
__sfr __at(0xCA) RCAP2L;        /* Timer 2 reload, low byte */
__sfr __at(0xCB) RCAP2H;        /* Timer 2 reload, high byte */
__sfr __at(0xCC) TL2;           /* Timer 2 count, low byte: loaded once, before the timer first runs */
__sfr __at(0xCD) TH2;           /* Timer 2 count, high byte */
__sfr __at(0xD8) EICON;         /* bit 4: resume flag; bit 5: resume interrupt enable */
__sfr __at(0xE8) EIE;           /* bit 0: USB interrupt enable */

/* Bits of the bit-addressable SFRs. */
__sbit __at(0x98) RI;           /* SCON0.0: byte received */
__sbit __at(0x99) TI;           /* SCON0.1: transmitter ready */
__sbit __at(0xAC) ES;           /* IE.4: serial port interrupt */
__sbit __at(0xAF) EA;           /* IE.7: all interrupts */
__sbit __at(0xDD) ERESI;        /* EICON.5: resume interrupt */
__sbit __at(0xE8) EUSB;         /* EIE.0: USB interrupt */

/* Bit masks, named as the chip's register table names them (the emulator's
 * register map uses the same names; a build step checks that the two agree). */
#define CPUCS_CLOCK_DOUBLED   0x08
#define PORTCCFG_SERIAL0      0x03
#define PORTCCFG_STROBES      0xC0
#define ISOCTL_ISODISAB       0x01  /* isochronous endpoints off */
#define USBIRQ_SUDAV          0x01  /* setup data available */
#define USBIRQ_SOF            0x02  /* start of frame */
#define USBIRQ_SUTOK          0x04  /* setup token */
#define USBIRQ_SUSP           0x08  /* suspend */
#define USBIRQ_URES           0x10  /* bus reset */
#define USBBAV_AVEN           0x01  /* autovector */
#define USBBAV_BPEN           0x02  /* breakpoint on */
#define USBBAV_BPPULSE        0x04  /* breakpoint pulse mode */
#define USBBAV_BREAK          0x08  /* breakpoint hit; 1 clears */
#define EP0CS_STALL           0x01
#define EP0CS_HSNAK           0x02  /* status stage held; 1 releases it */
#define EP0CS_IN_BUSY         0x04
#define EP0CS_OUT_BUSY        0x08
#define EPCS_STALL            0x01
#define EPCS_BUSY             0x02
#define USBCS_SIGRSUME        0x01  /* drive resume signalling */
#define USBCS_RENUM           0x02  /* the firmware answers requests */
#define USBCS_DISCOE          0x04  /* disconnect pin driven */
#define USBCS_DISCON          0x08  /* disconnected */
#define USBCS_WAKESRC         0x80  /* woken by the wake-up pin; 1 clears */
#define TOGCTL_IO             0x10  /* the IN endpoint of the number */
#define TOGCTL_R              0x20  /* reset the toggle to DATA0 */
#define USBPAIR_PR2OUT        0x08  /* EP2 OUT double-buffered */
#define IN07VAL_EP1           0x02
#define OUT07VAL_EP2          0x04
#define EXIF_USB              0x10
#define EICON_RESUME          0x10
#define PCON_IDLE             0x01
#define CKCON_STRETCH         0x07

#endif
