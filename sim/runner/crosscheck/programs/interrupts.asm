; Interrupts entered and returned: flags set by software (TF0, TF1, and IE0,
; IE1 edge-triggered), the natural order of simultaneous requests, a
; high-priority source interrupting a low one but not the other way round,
; the instruction that runs after RETI and after a write to IE before the
; next interrupt, EA off, and the flags the hardware clears on entry.
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x03             ; INT0
	inc 0x40
	mov 0x48,sp
	reti
	.org 0x0b             ; timer 0
	inc 0x41
	setb tcon.7           ; TF1 at high priority: nests
	nop
	reti
	.org 0x13             ; INT1
	inc 0x42
	setb tcon.5           ; TF0 at low priority: waits
	nop
	reti
	.org 0x1b             ; timer 1
	inc 0x43
	mov 0x49,sp
	reti
	.org 0x30
start:
	mov sp,#0x60
	mov tcon,#0x05        ; IT0, IT1: edge-triggered, so entry clears IE0/IE1
	setb tcon.1           ; IE0 pending before the enable
	mov ie,#0x8f          ; one more instruction runs after this write
	inc r7
	nop
; two requests at once: natural order INT0 before timer 0
	clr ea
	setb tcon.1
	setb tcon.5
	orl ie,#0x80          ; a byte write (see the cross-check about SETB EA)
	nop
	nop
	nop
; timer 0 at low priority is interrupted by timer 1 at high priority
	mov ip,#0x08
	setb tcon.5
	nop
	nop
; INT1 at high priority sets TF0 (low), which waits for its RETI
	mov ip,#0x04
	setb tcon.3
	nop
	nop
; level-triggered INT0 is not cleared on entry: clear it in software first
	clr ea
	mov ip,#0
	mov tcon,#0x00
	setb tcon.1
	clr tcon.1
	orl ie,#0x80
	nop
; EA off keeps requests pending
	clr ea
	setb tcon.5
	nop
	mov a,tcon
	orl ie,#0x80
	nop
	mov a,tcon
	nop                   ; TF1, set by the timer 0 routine, is taken here
	nop
done:
	sjmp done
