; Bit operations on the bit-addressable RAM (0x20-0x2F) and on SFR bits
; (PSW, ACC, B, IE, IP, TCON, P1: read-modify-write of the whole register),
; the carry operations, and every conditional jump taken and not taken.
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x30
start:
	mov sp,#0x50
	mov 0x20,#0x00
	mov 0x2f,#0xff
	setb 0x00             ; 0x20.0
	setb 0x07
	setb 0x7f - 0x7f + 0x3c
	clr 0x7f              ; 0x2f.7
	cpl 0x78              ; 0x2f.0
	cpl 0x01
	mov c,0x07
	mov 0x10,c            ; 0x22.0
	clr c
	mov 0x11,c
	cpl c
	setb c
	mov c,0x7e
; SFR bits
	mov a,#0x00
	setb acc.7            ; parity follows A through a bit write
	setb acc.0
	cpl acc.7
	clr acc.0
	mov b,#0x55
	cpl b.0
	setb b.7
	mov c,b.6
	setb psw.5            ; F0
	setb psw.1            ; the user flag
	setb psw.3            ; RS0 (the reference simulator switches banks only
	clr psw.3             ; on byte writes to PSW, so no register use here)
	cpl psw.6             ; AC
	setb ip.1
	clr ip.1
	setb tcon.0           ; IT0 (no interrupt enabled)
	setb p1.3
	clr p1.3
	cpl p1.5
	mov p1,#0x0f
	setb p1.7
; ORL/ANL C with bits and inverted bits
	clr c
	orl c,0x00
	orl c,/0x00
	clr c
	orl c,/0x01
	setb c
	anl c,0x00
	anl c,/0x00
	setb c
	anl c,/0x7f
	anl c,acc.6
	orl c,b.0
; JB / JNB / JBC, taken and not
	jb 0x00,jb_taken
	inc r2
jb_taken:
	jb 0x7f,jb_not
	inc r3
jb_not:
	jnb 0x7f,jnb_taken
	inc r4
jnb_taken:
	jnb 0x00,jnb_not
	inc r5
jnb_not:
	setb 0x08
	jbc 0x08,jbc_taken    ; clears the bit as it jumps
	inc r6
jbc_taken:
	jbc 0x08,jbc_not
	inc r7
jbc_not:
	setb acc.4
	jbc acc.4,jbc_sfr     ; on an SFR bit: read-modify-write
	inc r6
jbc_sfr:
; JC / JNC / JZ / JNZ
	setb c
	jc jc_taken
	inc r2
jc_taken:
	clr c
	jc jc_not
	inc r3
jc_not:
	jnc jnc_taken
	inc r4
jnc_taken:
	setb c
	jnc jnc_not
	inc r5
jnc_not:
	clr a
	jz jz_taken
	inc r2
jz_taken:
	inc a
	jz jz_not
	inc r3
jz_not:
	jnz jnz_taken
	inc r4
jnz_taken:
	clr a
	jnz jnz_not
	inc r5
jnz_not:
; a relative jump backwards across the loop start, and forwards at the limits
	mov r7,#3
back:
	djnz r7,back
	sjmp far_ahead
	.ds 0x7d
far_ahead:
	sjmp done
done:
	sjmp done
