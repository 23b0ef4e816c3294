#!/usr/bin/perl
# BioPerl's SCF reader, run as a program for bench/peers/peers.py; it needs
# Debian's libbio-perl-perl, so run it with Debian's /usr/bin/perl.
#
# Usage: bioperl_scf.pl MODE [-f LIST] [FILE...]
#
#   read    Bio::SeqIO format scf on each file, its sequence taken; prints
#           "files N seconds S", the loop alone timed, after the module is loaded
#   calls   no timing: "NAME<TAB>SEQUENCE" a file, or "NAME<TAB>!<TAB>REASON"
#           for a file BioPerl refuses or warns about
#
# The timing mode stops at the first file BioPerl refuses.
use strict;
use warnings;

use Bio::SeqIO;
use Time::HiRes qw(time);

sub names {
    my @found;
    while (@_) {
        my $arg = shift;
        if ($arg eq '-f') {
            my $list = shift;
            open(my $fh, '<', $list) or die "$list: $!\n";
            while (my $line = <$fh>) {
                chomp $line;
                push @found, $line if length $line;
            }
            close $fh;
        } else {
            push @found, $arg;
        }
    }
    return @found;
}

sub sequence_of {
    my ($path) = @_;
    my $in = Bio::SeqIO->new(-file => $path, -format => 'scf');
    my $seq = $in->next_seq;
    die "no sequence\n" unless defined $seq;
    return $seq->seq // '';
}

sub time_reads {
    my @paths = @_;
    my $start = time;
    sequence_of($_) for @paths;
    printf "files %d seconds %.6f\n", scalar @paths, time - $start;
}

# One line of BioPerl's message: its exceptions span many, with a stack trace.
sub reason {
    my ($text) = @_;
    return $1 if $text =~ /^MSG: (.*)$/m;
    $text =~ s/\s+/ /g;
    $text =~ s/^ | $//g;
    return $text;
}

sub print_calls {
    for my $path (@_) {
        my @warnings;
        local $SIG{__WARN__} = sub { push @warnings, @_ };
        my $sequence = eval { sequence_of($path) };
        if (!defined $sequence) {
            print "$path\t!\t", reason($@), "\n";
        } elsif (@warnings) {
            print "$path\t!\twarns: ", reason($warnings[0]), "\n";
        } else {
            print "$path\t$sequence\n";
        }
    }
}

my $mode = shift // '';
if ($mode eq 'read') {
    time_reads(names(@ARGV));
} elsif ($mode eq 'calls') {
    print_calls(names(@ARGV));
} else {
    die "usage: bioperl_scf.pl read|calls [-f LIST] [FILE...]\n";
}
