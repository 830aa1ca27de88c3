; The firmware's millisecond wait: a 16-bit count in DPTR up to overflow,
; 10 cycles a pass; restarted for ever.
	.area CODE (ABS)
	.org 0
start:
	mov 0x86,#0           ; dps: pointer 0
	mov dptr,#0xfda5
loop:
	inc dptr
	mov a,dpl
	orl a,dph
	jnz loop
	sjmp start
