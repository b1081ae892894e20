# Generators: a pipeline of closures standing for generators, and an iterator summed.
use strict;
use warnings;

sub numbers {
    my ($n) = @_;
    my $i = 0;
    return sub { return undef if $i >= $n; return $i++ };
}

sub keep {
    my ($src) = @_;
    return sub {
        while (defined(my $x = $src->())) {
            return $x if $x % 3 != 0;
        }
        return undef;
    };
}

sub squares {
    my ($src) = @_;
    return sub {
        my $x = $src->();
        return undef unless defined $x;
        my $m = $x % 1000;
        return $m * $m;
    };
}

sub run {
    my ($n) = @_;
    my $total = 0;
    my $it = squares(keep(numbers($n)));
    while (defined(my $v = $it->())) {
        $total = ($total + $v) % 1000003;
    }
    my $low = 0;
    my $i = 0;
    my $gen = sub { return undef if $i >= $n; return $i++ & 7 };
    while (defined(my $x = $gen->())) {
        $low += $x;
    }
    return ($total, $low);
}

my $n = @ARGV ? $ARGV[0] : 1000000;
printf "total %d low %d\n", run($n);
