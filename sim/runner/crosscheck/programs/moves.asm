; Data movement in every form: MOV with every pair of operands (including
; MOV direct,direct, whose encoding puts the source first), indirect access
; above 0x7F, register banks, PUSH/POP, XCH/XCHD, MOVC through both bases,
; MOVX through DPTR and @Ri (the page from P2 on the reference chip), DJNZ
; and CJNE in every form.
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x30
start:
	mov sp,#0x6f
	mov a,#0x12
	mov r0,#0x80
	mov r1,#0xfe
	mov r2,#0x22
	mov r3,#0x33
	mov r4,#0x44
	mov r5,#0x55
	mov r6,#0x66
	mov r7,#0x77
	mov @r0,#0xa0         ; RAM 0x80, not the P0 register
	mov @r1,#0xa1
	mov 0x30,#0x30
	mov 0x31,0x30         ; direct to direct
	mov 0x32,@r0
	mov 0x33,@r1
	mov 0x34,r2
	mov 0x35,r3
	mov 0x36,r4
	mov 0x37,r5
	mov 0x38,r6
	mov 0x39,r7
	mov 0x3a,r0
	mov 0x3b,r1
	mov 0x3c,a
	mov @r0,0x31
	mov @r1,0x35
	mov @r0,a
	mov @r1,a
	mov r0,0x30
	mov r1,0x31
	mov r2,0x32
	mov r3,0x33
	mov r4,0x34
	mov r5,0x35
	mov r6,0x36
	mov r7,0x37
	mov a,0x38
	mov a,r0
	mov a,r1
	mov a,r2
	mov a,r3
	mov a,r4
	mov a,r5
	mov a,r6
	mov a,r7
	mov r0,#0xc0
	mov @r0,#0x5c
	mov a,@r0
	mov r1,#0xc1
	mov @r1,#0x5d
	mov a,@r1
	mov r0,a
	mov r1,a
	mov r2,a
	mov r3,a
	mov r4,a
	mov r5,a
	mov r6,a
	mov r7,a
	mov b,0x36            ; to an SFR
	mov 0x3d,b            ; from an SFR
	mov 0xf0,0xe0         ; SFR to SFR
; register banks: the same names reach four places
	mov psw,#0x08
	mov r0,#0x08
	mov r7,#0x0f
	mov psw,#0x10
	mov r0,#0x10
	mov r7,#0x17
	mov psw,#0x18
	mov r0,#0x18
	mov r7,#0x1f
	mov psw,#0x00
; PUSH/POP of RAM and SFRs; the stack above 0x7F
	inc a                 ; A changes after the PSW write: P is fresh in both
	push 0x30
	push acc
	push b
	push psw
	pop 0x3e
	pop b
	pop acc
	pop 0x3f
	mov sp,#0xfc          ; up to the top of RAM (the reference simulator stops
	push 0x31             ; on a wrap to 0x00, tested in the core's own tests)
	push 0x32
	push 0x33
	pop 0x40
	pop 0x41
	pop 0x42
	mov sp,#0x6f
; XCH / XCHD
	mov a,#0x9c
	xch a,0x30
	xch a,@r0
	xch a,@r1
	xch a,r0
	xch a,r1
	xch a,r2
	xch a,r3
	xch a,r4
	xch a,r5
	xch a,r6
	xch a,r7
	xchd a,@r0
	xchd a,@r1
; MOVC through PC and DPTR
	mov a,#1
	movc a,@a+pc          ; the table starts after the sjmp
	sjmp after_pc_table
	.db 0x11, 0x22, 0x33
after_pc_table:
	mov dptr,#table
	mov a,#3
	movc a,@a+dptr
	mov a,#0
	movc a,@a+dptr
; MOVX through DPTR and @Ri
	mov dptr,#0x3000
	mov a,#0xd1
	movx @dptr,a
	inc dptr
	mov a,#0xd2
	movx @dptr,a
	mov dptr,#0x3000
	movx a,@dptr
	mov p2,#0x30          ; the page of MOVX @Ri
	mov r0,#0x01
	movx a,@r0
	mov r1,#0x10
	mov a,#0xe1
	movx @r1,a
	mov r0,#0x11
	mov a,#0xe2
	movx @r0,a
	mov a,#0
	movx a,@r1
	mov dptr,#0x3011
	movx a,@dptr
	mov r0,#0x11
	movx a,@r0
; CJNE in every form: equal, less (CY), greater
	mov a,#0x40
	cjne a,#0x40,.+3
	cjne a,#0x41,.+3
	cjne a,#0x3f,.+3
	mov 0x43,#0x40
	cjne a,0x43,.+3
	mov 0x43,#0x80
	cjne a,0x43,.+3
	mov r0,#0x30
	cjne @r0,#0x9c,.+3
	cjne @r0,#0x00,.+3
	mov r1,#0x31
	cjne @r1,#0xff,.+3
	mov r0,#5
	mov r1,#5
	mov r2,#5
	mov r3,#5
	mov r4,#5
	mov r5,#5
	mov r6,#5
	mov r7,#5
	cjne r0,#6,.+3
	cjne r1,#5,.+3
	cjne r2,#4,.+3
	cjne r3,#6,.+3
	cjne r4,#6,.+3
	cjne r5,#6,.+3
	cjne r6,#6,.+3
	cjne r7,#6,.+3
; DJNZ in every form, counting through zero
	mov r0,#2
l0:	djnz r0,l0
	mov r1,#2
l1:	djnz r1,l1
	mov r2,#2
l2:	djnz r2,l2
	mov r3,#2
l3:	djnz r3,l3
	mov r4,#2
l4:	djnz r4,l4
	mov r5,#2
l5:	djnz r5,l5
	mov r6,#2
l6:	djnz r6,l6
	mov r7,#0
	djnz r7,.+2           ; 0 - 1 = 0xff: taken
	mov 0x44,#2
l8:	djnz 0x44,l8
	mov b,#2
l9:	djnz b,l9             ; on an SFR
done:
	sjmp done
table:
	.db 0xa0, 0xa1, 0xa2, 0xa3
